/*
 * Implements a COM control for web pages, the factory that makes it and the counts that decide
 * whether the module may unload. GetClassObject hands out a factory, whose CreateInstance builds a
 * control around an inner unknown that holds the real reference count. Reference counting and
 * queries on the control's other interfaces go to the controlling unknown: the outer object under
 * aggregation, the inner one otherwise. OnStartPage collects the page's intrinsic objects from its
 * scripting context, and OnEndPage gives them back. Event sinks are kept by a connection point
 * embedded in the control, which shares its lifetime.
 */
#include "webpeg_ctrl.h"

#include <algorithm>
#include <new>

namespace velotrix::webpeg {
namespace {

// Objects of this module alive, and LockServer locks held. Relaxed: they only answer whether the
// module may be unloaded, which its loader asks when no call into it runs.
std::atomic<int32_t> liveObjects{0};
std::atomic<int32_t> serverLocks{0};

constexpr uint32_t kSupportedSafety =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

template <typename Interface>
void ReleaseAndClear(Interface*& held) {
  if (held != nullptr) held->Release();
  held = nullptr;
}

// Counts itself as a live object, so the module stays loaded while a client holds a factory, even
// without any control. The count of references starts at 0, so the creator must take one before
// using it.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const ControlIdentity& identity) : identity_(identity) {
    liveObjects.fetch_add(1, std::memory_order_relaxed);
  }

  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == kIidUnknown || iid == kIidClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override {
    return CWebpegCtrl::CreateInstance(identity_, outer, iid, object);
  }
  HRESULT LockServer(bool lock) override {
    serverLocks.fetch_add(lock ? 1 : -1, std::memory_order_relaxed);
    return S_OK;
  }

 private:
  ~ClassFactory() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

  // Kept by reference and passed on to the controls, which keep it by reference too.
  const ControlIdentity& identity_;
  std::atomic<uint32_t> references_{0};
};

}  // namespace

HRESULT GetClassObject(const ControlIdentity& identity, const Guid& classId, const Guid& iid,
                       void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (classId != identity.controlClassId) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(identity);
  if (factory == nullptr) return E_OUTOFMEMORY;
  // Holds the factory during the query. On success the count goes 1, 2, 1 and the caller owns the
  // remaining reference; on failure it goes 1, 0 and the Release below deletes the factory.
  factory->AddRef();
  const HRESULT result = factory->QueryInterface(iid, object);
  factory->Release();
  return result;
}

HRESULT CanUnloadNow() {
  return liveObjects.load(std::memory_order_relaxed) == 0 &&
                 serverLocks.load(std::memory_order_relaxed) <= 0
             ? S_OK
             : S_FALSE;
}

// --- CWebpegCtrl

CWebpegCtrl::CWebpegCtrl(const ControlIdentity& identity, IUnknown* outer)
    : identity_(identity), controllingUnknown_(outer != nullptr ? outer : &inner_) {
  // The outer object is not referenced here: it holds the inner unknown, and a reference back
  // would keep both alive for good.
  liveObjects.fetch_add(1, std::memory_order_relaxed);
}

CWebpegCtrl::~CWebpegCtrl() {
  // Covers a control released while a page is still open, without OnEndPage.
  ReleaseIntrinsics();
  liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

HRESULT CWebpegCtrl::CreateInstance(const ControlIdentity& identity, IUnknown* outer,
                                    const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The outer object needs the inner unknown to control this object's lifetime, since references
  // on the other interfaces would be counted on the outer object itself.
  if (outer != nullptr && iid != kIidUnknown) return CLASS_E_NOAGGREGATION;
  auto* control = new (std::nothrow) CWebpegCtrl(identity, outer);
  if (control == nullptr) return E_OUTOFMEMORY;
  // The object's own reference while it is asked for `iid`: a failed query frees it.
  control->inner_.AddRef();
  const HRESULT result = control->inner_.QueryInterface(iid, object);
  control->inner_.Release();
  return result;
}

HRESULT CWebpegCtrl::QueryInterface(const Guid& iid, void** object) {
  return controllingUnknown_->QueryInterface(iid, object);
}
uint32_t CWebpegCtrl::AddRef() { return controllingUnknown_->AddRef(); }
uint32_t CWebpegCtrl::Release() { return controllingUnknown_->Release(); }

HRESULT CWebpegCtrl::InnerUnknown::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IUnknown* found = nullptr;
  if (iid == kIidUnknown) {
    found = this;  // the object's own unknown, also when aggregated
  } else if (iid == owner_->identity_.dualInterfaceId) {
    found = static_cast<IWebpegCtrl*>(owner_);
  } else if (iid == kIidSupportErrorInfo) {
    found = static_cast<ISupportErrorInfo*>(owner_);
  } else if (iid == kIidConnectionPointContainer) {
    found = static_cast<IConnectionPointContainer*>(owner_);
  } else if (iid == kIidObjectSafety) {
    found = static_cast<IObjectSafety*>(owner_);
  } else {
    return E_NOINTERFACE;
  }
  // Called through the pointer being returned, so the right count grows: the inner one for
  // kIidUnknown, the controlling unknown's for the other interfaces.
  found->AddRef();
  *object = found;
  return S_OK;
}

uint32_t CWebpegCtrl::InnerUnknown::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t CWebpegCtrl::InnerUnknown::Release() {
  // The acquire-release order makes what other threads did before dropping their references
  // visible to the one that deletes.
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete owner_;
  return left;
}

HRESULT CWebpegCtrl::OnStartPage(IUnknown* piUnk) {
  if (piUnk == nullptr) return E_POINTER;
  void* found = nullptr;
  // A successful query yields a reference on the context, which both exits below must release.
  HRESULT result = piUnk->QueryInterface(kIidScriptingContext, &found);
  if (Failed(result)) return result;
  auto* context = static_cast<IScriptingContext*>(found);
  // A page that did not end before this one started gives its intrinsics back first.
  ReleaseIntrinsics();

  IRequest* newRequest = nullptr;
  IResponse* newResponse = nullptr;
  IServer* newServer = nullptr;
  ISessionObject* newSession = nullptr;
  IApplicationObject* newApplication = nullptr;
  // Each getter in turn until one fails; a pointer that a failing getter left is not ours.
  auto take = [&result, context](auto getter, auto** into) {
    if (Failed(result)) return;
    result = (context->*getter)(into);
    if (Failed(result)) *into = nullptr;
  };
  take(&IScriptingContext::GetRequest, &newRequest);
  take(&IScriptingContext::GetResponse, &newResponse);
  take(&IScriptingContext::GetServer, &newServer);
  take(&IScriptingContext::GetSession, &newSession);
  take(&IScriptingContext::GetApplication, &newApplication);
  // If GetServer fails, for example, the session and application getters are skipped and newServer
  // is cleared, so only the request and response are released. newApplication needs no release:
  // its getter is the last, so on this path it was skipped or failed and the pointer is null.
  if (Failed(result)) {
    ReleaseAndClear(newRequest);
    ReleaseAndClear(newResponse);
    ReleaseAndClear(newServer);
    ReleaseAndClear(newSession);
    context->Release();
    return result;
  }
  // The members take over the references only once all five getters have succeeded, so a control
  // holds a full set or, after a failed start, none.
  request = newRequest;
  response = newResponse;
  server = newServer;
  session = newSession;
  application = newApplication;
  onStartPageCalled = true;
  context->Release();
  return S_OK;
}

HRESULT CWebpegCtrl::OnEndPage() {
  // Harmless without a started page, since null pointers are skipped.
  ReleaseIntrinsics();
  return S_OK;
}

void CWebpegCtrl::ReleaseIntrinsics() {
  onStartPageCalled = false;
  ReleaseAndClear(request);
  ReleaseAndClear(response);
  ReleaseAndClear(server);
  ReleaseAndClear(session);
  ReleaseAndClear(application);
}

HRESULT CWebpegCtrl::InterfaceSupportsErrorInfo(const Guid& iid) {
  // S_FALSE is a success code, so callers must compare with S_OK rather than test for failure.
  return iid == identity_.dualInterfaceId ? S_OK : S_FALSE;
}

HRESULT CWebpegCtrl::FindConnectionPoint(const Guid& iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (iid != identity_.eventInterfaceId) return CONNECT_E_NOCONNECTION;
  eventPoint_.AddRef();
  *point = &eventPoint_;
  return S_OK;
}

HRESULT CWebpegCtrl::GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                               uint32_t* enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  *supported = 0;
  *enabled = 0;
  void* found = nullptr;
  // Asks the inner unknown, so under aggregation the interfaces that only the outer object offers
  // are refused. The reference gained serves just as proof and is dropped at once.
  if (Failed(inner_.QueryInterface(iid, &found))) return E_NOINTERFACE;
  static_cast<IUnknown*>(found)->Release();
  *supported = kSupportedSafety;
  *enabled = safetyOptions_;
  return S_OK;
}

HRESULT CWebpegCtrl::SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) {
  void* found = nullptr;
  if (Failed(inner_.QueryInterface(iid, &found))) return E_NOINTERFACE;
  static_cast<IUnknown*>(found)->Release();
  // A mask with an unsupported bit is refused before anything changes.
  if ((mask & ~kSupportedSafety) != 0) return E_FAIL;
  // Only bits in the mask change: with both options on, a mask of the data option and enabled 0
  // turns that one off and leaves the caller option on. The result is one value for the whole
  // object, whichever interface was named.
  safetyOptions_ = (safetyOptions_ & ~mask) | (enabled & mask);
  return S_OK;
}

// --- the event connection point

CWebpegCtrl::EventConnectionPoint::~EventConnectionPoint() {
  // Sinks that were never unadvised give back their references when the control is destroyed.
  for (Connection& connection : connections_) connection.sink->Release();
}

HRESULT CWebpegCtrl::EventConnectionPoint::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == kIidUnknown || iid == kIidConnectionPoint) {
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The point is a member of the control and cannot be freed alone, so a client holding it keeps the
// whole control alive, or the outer object when aggregated.
uint32_t CWebpegCtrl::EventConnectionPoint::AddRef() { return owner_->AddRef(); }
uint32_t CWebpegCtrl::EventConnectionPoint::Release() { return owner_->Release(); }

HRESULT CWebpegCtrl::EventConnectionPoint::GetConnectionInterface(Guid* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = owner_->identity_.eventInterfaceId;
  return S_OK;
}

HRESULT CWebpegCtrl::EventConnectionPoint::GetConnectionPointContainer(
    IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  owner_->AddRef();
  *container = owner_;
  return S_OK;
}

HRESULT CWebpegCtrl::EventConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  void* events = nullptr;
  // The reference this query yields is the one the connection keeps until Unadvise or destruction,
  // so no further AddRef is needed.
  if (Failed(sink->QueryInterface(owner_->identity_.eventInterfaceId, &events))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  // The first cookie is 1. After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1.
  ++lastCookie_;
  if (lastCookie_ == 0) ++lastCookie_;  // 0 is never a cookie
  connections_.push_back({lastCookie_, static_cast<IUnknown*>(events)});
  *cookie = lastCookie_;
  return S_OK;
}

HRESULT CWebpegCtrl::EventConnectionPoint::Unadvise(uint32_t cookie) {
  auto found = std::find_if(connections_.begin(), connections_.end(),
                            [cookie](const Connection& c) { return c.cookie == cookie; });
  if (found == connections_.end()) return CONNECT_E_NOCONNECTION;
  // The entry leaves the list before the sink is released, because Release may run the sink's own
  // code, which could call back into this point and change the list.
  IUnknown* sink = found->sink;
  connections_.erase(found);
  sink->Release();
  return S_OK;
}

}  // namespace velotrix::webpeg
