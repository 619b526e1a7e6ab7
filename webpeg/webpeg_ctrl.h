// CWebpegCtrl, the control object pages create (`CWebpegCtrl64` in the 64-bit build: the same
// class with that build's identity), its class factory and the module's count of live objects.
// Apartment rule: an object is used by the thread that created it; only the counts of the module
// are shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "webpeg/com.h"
#include "webpeg/webpeg.h"

namespace velotrix::webpeg {

// The class factory of `identity`'s control class, asked for `iid`; CLASS_E_CLASSNOTAVAILABLE
// (nullptr in *object) for any other class. `identity` must outlive the factory.
HRESULT GetClassObject(const ControlIdentity& identity, const Guid& classId, const Guid& iid,
                       void** object);

// S_OK when no object of this module lives (controls and factories) and no lock of LockServer is
// held; S_FALSE otherwise.
HRESULT CanUnloadNow();

class CWebpegCtrl final : public IWebpegCtrl,
                          public ISupportErrorInfo,
                          public IConnectionPointContainer,
                          public IObjectSafety {
 public:
  // A new control asked for `iid`; aggregated into `outer` when given (then only kIidUnknown may
  // be asked for). `identity` must outlive the object.
  static HRESULT CreateInstance(const ControlIdentity& identity, IUnknown* outer, const Guid& iid,
                                void** object);

  // IUnknown: the controlling unknown's (the outer object's when aggregated).
  HRESULT QueryInterface(const Guid& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IWebpegCtrl
  HRESULT OnStartPage(IUnknown* piUnk) override;
  HRESULT OnEndPage() override;

  // ISupportErrorInfo: S_OK for the dual interface.
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override;

  // IConnectionPointContainer: the one point of the event interface.
  HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** point) override;

  // IObjectSafety: INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA
  // reported as supported and accepted for every interface of the object.
  HRESULT GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                    uint32_t* enabled) override;
  HRESULT SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) override;

 private:
  // The object's own unknown, which counts its references and answers QueryInterface.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CWebpegCtrl* owner) : owner_(owner) {}
    HRESULT QueryInterface(const Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

   private:
    CWebpegCtrl* const owner_;  // holds this member
    std::atomic<uint32_t> references_{0};
  };

  // The connection point of the event interface; its references are the object's.
  class EventConnectionPoint final : public IConnectionPoint {
   public:
    explicit EventConnectionPoint(CWebpegCtrl* owner) : owner_(owner) {}
    ~EventConnectionPoint();
    HRESULT QueryInterface(const Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT GetConnectionInterface(Guid* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

   private:
    struct Connection {
      uint32_t cookie;
      IUnknown* sink;  // one reference, on the event interface
    };
    CWebpegCtrl* const owner_;  // holds this member
    std::vector<Connection> connections_;
    uint32_t lastCookie_ = 0;
  };

  CWebpegCtrl(const ControlIdentity& identity, IUnknown* outer);
  ~CWebpegCtrl();

  const ControlIdentity& identity_;
  InnerUnknown inner_{this};
  IUnknown* const controllingUnknown_;  // the outer object (not held), or &inner_
  EventConnectionPoint eventPoint_{this};
  uint32_t safetyOptions_ = 0;  // the options enabled through SetInterfaceSafetyOptions

  // The page's intrinsics, each nullptr or holding one reference, from OnStartPage to OnEndPage.
  IRequest* request = nullptr;
  IResponse* response = nullptr;
  IServer* server = nullptr;
  ISessionObject* session = nullptr;
  IApplicationObject* application = nullptr;
  bool onStartPageCalled = false;

  void ReleaseIntrinsics();
};

}  // namespace velotrix::webpeg
