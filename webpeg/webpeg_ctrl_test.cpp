// The control object through its class factory: the interfaces it answers, the page intrinsics it
// holds from OnStartPage to OnEndPage (and gives back on every failure), scripting safety, the
// event connection point, aggregation, and the module's unload answer.
#include "webpeg_ctrl.h"

#include <gtest/gtest.h>

#include <set>

namespace velotrix::webpeg {
namespace {

// Exercises the control of one build by handing it stack objects that count their references and
// reading the counts after each step. Counted does the counting, FakeContext joins five such
// objects into a page's scripting context, and the fixture creates a control with one reference
// before a test and drops it afterwards. The module's unload answer is shared by the whole
// process, so a test has to give back all it obtained, or the check in its own TearDown and the
// next SetUp fail. Test objects live in the test body and are gone before TearDown, so the control
// must have let go of them by the end of the body.
const ControlIdentity& kIdentity = kWebpegIntlIdentity;
// An id that the control, its safety interface, its connection container and its class factory are
// all expected to refuse.
constexpr Guid kOtherIid = GuidFromText("{11111111-2222-3333-4444-555555555555}");

// A test object on the stack: counts its references and answers QueryInterface for kIidUnknown
// and the ids in `answers` with itself.
template <typename Interface>
class Counted : public Interface {
 public:
  // One pointer serves for whatever id is listed in `answers`, since the class has a single base.
  // A Counted<IUnknown> can therefore claim an event interface, but only the IUnknown methods may
  // be called on it.
  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (iid == kIidUnknown || answers.count(GuidText(iid))) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 0, not 1, so it shows exactly what others hold. Release deletes nothing,
  // as the object is on the stack; one Release too many wraps the unsigned count to 4294967295,
  // which no comparison with 0 lets through.
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }

  uint32_t references = 0;
  std::set<std::u16string> answers;
};

// The scripting context of a page; the getter numbered `failingGetter` (0 Request .. 4
// Application) fails with E_FAIL, leaving a stray pointer behind as a careless host might.
class FakeContext : public Counted<IScriptingContext> {
 public:
  // OnStartPage takes a plain object and asks it for this id; without the entry it would answer
  // E_NOINTERFACE, as it does for `notAContext` below.
  FakeContext() { answers.insert(GuidText(kIidScriptingContext)); }

  HRESULT GetRequest(IRequest** out) override { return Give(0, &request, out); }
  HRESULT GetResponse(IResponse** out) override { return Give(1, &response, out); }
  HRESULT GetServer(IServer** out) override { return Give(2, &server, out); }
  HRESULT GetSession(ISessionObject** out) override { return Give(3, &session, out); }
  HRESULT GetApplication(IApplicationObject** out) override { return Give(4, &application, out); }

  // The references the control holds on the intrinsics.
  std::vector<uint32_t> Held() const {
    // Same order as the getter numbers, so position 2 is the object that getter 2 hands out.
    return {request.references, response.references, server.references, session.references,
            application.references};
  }

  // -1 equals no getter's number, so by default they all succeed.
  int failingGetter = -1;
  Counted<IRequest> request;
  Counted<IResponse> response;
  Counted<IServer> server;
  Counted<ISessionObject> session;
  Counted<IApplicationObject> application;

 private:
  template <typename Interface>
  HRESULT Give(int index, Counted<Interface>* intrinsic, Interface** out) {
    *out = intrinsic;
    // The pointer is already written here but carries no reference. A control that released it
    // after the failure would push that object's count below 0, and Held() would show the wrapped
    // number.
    if (index == failingGetter) return E_FAIL;
    intrinsic->AddRef();
    return S_OK;
  }
};

class WebpegCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checks that earlier tests left no live object or lock. A failed ASSERT here skips the test
    // body but not TearDown, which is why TearDown tests control_ for null.
    ASSERT_EQ(CanUnloadNow(), S_OK);
    void* object = nullptr;
    ASSERT_EQ(CWebpegCtrl::CreateInstance(kIdentity, nullptr, kIdentity.dualInterfaceId, &object),
              S_OK);
    control_ = static_cast<IWebpegCtrl*>(object);
  }
  void TearDown() override {
    if (control_ != nullptr) {
      // Expecting exactly 0 catches any interface a test got from the control and did not release.
      // A test that drops the control itself must set control_ to nullptr, or it would be released
      // twice.
      EXPECT_EQ(control_->Release(), 0u);
    }
    EXPECT_EQ(CanUnloadNow(), S_OK);
  }
  // The cast is unchecked: Interface must be the type that `iid` names, or a base of it. The
  // caller owns the returned reference and has to release it; nullptr means the control refused
  // the id.
  template <typename Interface>
  Interface* Query(const Guid& iid) {
    void* object = nullptr;
    return Succeeded(control_->QueryInterface(iid, &object)) ? static_cast<Interface*>(object)
                                                             : nullptr;
  }

  IWebpegCtrl* control_ = nullptr;
};

TEST_F(WebpegCtrlTest, AnswersItsInterfacesWithOneIdentity) {
  void* unknown = nullptr;
  ASSERT_EQ(control_->QueryInterface(kIidUnknown, &unknown), S_OK);
  for (const Guid& iid : {kIdentity.dualInterfaceId, kIidSupportErrorInfo,
                          kIidConnectionPointContainer, kIidObjectSafety}) {
    const std::u16string text = GuidText(iid);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    auto* found = Query<IUnknown>(iid);
    ASSERT_NE(found, nullptr);
    void* sameUnknown = nullptr;
    ASSERT_EQ(found->QueryInterface(kIidUnknown, &sameUnknown), S_OK);
    // COM's identity rule: asked for kIidUnknown, every interface of an object must give the same
    // pointer, because callers compare these pointers to tell whether two interfaces belong to one
    // object.
    EXPECT_EQ(sameUnknown, unknown);
    static_cast<IUnknown*>(sameUnknown)->Release();
    found->Release();
  }
  // Another build's interface, the class factory, anything else: none.
  for (const Guid& iid : {kWebpeg64Identity.dualInterfaceId, kIidClassFactory, kOtherIid}) {
    // Starts as a non-null pointer, so that the null check below proves that the refusal cleared
    // it.
    void* object = &unknown;
    EXPECT_EQ(control_->QueryInterface(iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(control_->QueryInterface(kIidUnknown, nullptr), E_POINTER);
  static_cast<IUnknown*>(unknown)->Release();
}

TEST_F(WebpegCtrlTest, PageIntrinsicsAreHeldFromStartToEnd) {
  FakeContext context;
  ASSERT_EQ(control_->OnStartPage(&context), S_OK);
  EXPECT_EQ(context.Held(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(context.references, 0u);  // the context itself is not kept
  EXPECT_EQ(control_->OnEndPage(), S_OK);
  EXPECT_EQ(context.Held(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  // Ending a page that has already ended succeeds and must release nothing a second time; the
  // counts are at 0 and would wrap.
  EXPECT_EQ(control_->OnEndPage(), S_OK);

  // An object that goes without OnEndPage gives them back too.
  ASSERT_EQ(control_->OnStartPage(&context), S_OK);
  EXPECT_EQ(control_->Release(), 0u);
  control_ = nullptr;
  EXPECT_EQ(context.Held(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(WebpegCtrlTest, FailedStartHoldsNothing) {
  EXPECT_EQ(control_->OnStartPage(nullptr), E_POINTER);

  Counted<IUnknown> notAContext;
  EXPECT_EQ(control_->OnStartPage(&notAContext), E_NOINTERFACE);
  EXPECT_EQ(notAContext.references, 0u);

  // Each getter fails in turn. With `failing` at 2 the server must stay untouched at 0, while any
  // intrinsic fetched before the failure must be back from 1 to 0.
  for (int failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE(failing);
    FakeContext context;
    context.failingGetter = failing;
    EXPECT_EQ(control_->OnStartPage(&context), E_FAIL);
    EXPECT_EQ(context.Held(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(context.references, 0u);
  }
}

TEST_F(WebpegCtrlTest, NewPageGivesTheLastPagesIntrinsicsBack) {
  FakeContext first;
  FakeContext second;
  ASSERT_EQ(control_->OnStartPage(&first), S_OK);
  // No OnEndPage comes between the two starts, so the second start itself has to release the first
  // page's five references.
  ASSERT_EQ(control_->OnStartPage(&second), S_OK);
  EXPECT_EQ(first.Held(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(second.Held(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(control_->OnEndPage(), S_OK);  // before the pages go
}

TEST_F(WebpegCtrlTest, SafeForScriptingAndErrorInformation) {
  auto* safety = Query<IObjectSafety>(kIidObjectSafety);
  ASSERT_NE(safety, nullptr);
  // 99 is neither an expected mask nor 0, so the checks below can pass only if the call wrote both
  // values.
  uint32_t supported = 99, enabled = 99;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(kIdentity.dualInterfaceId, &supported, &enabled),
            S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(kIdentity.dualInterfaceId, 3, 3), S_OK);
  // 3 is both supported options together; 4 lies outside them and is refused. The read that
  // follows still finds 3, so a refused call leaves the enabled options as they were.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(kIdentity.dualInterfaceId, 4, 4), E_FAIL);
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(kIdentity.dualInterfaceId, &supported, &enabled),
            S_OK);
  EXPECT_EQ(enabled, 3u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(kOtherIid, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(kOtherIid, 3, 3), E_NOINTERFACE);
  safety->Release();

  auto* errorInfo = Query<ISupportErrorInfo>(kIidSupportErrorInfo);
  ASSERT_NE(errorInfo, nullptr);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(kIdentity.dualInterfaceId), S_OK);
  // S_FALSE is a success code in COM, so the exact value is compared: only the dual interface is
  // reported as giving error information.
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(kIidObjectSafety), S_FALSE);
  errorInfo->Release();
}

TEST_F(WebpegCtrlTest, EventPointHoldsSinksUntilUnadvisedOrTheEnd) {
  auto* container = Query<IConnectionPointContainer>(kIidConnectionPointContainer);
  ASSERT_NE(container, nullptr);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(kOtherIid, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(kIdentity.eventInterfaceId, &point), S_OK);
  // The connection point is used after its container is released, so it has to stay valid through
  // the reference FindConnectionPoint gave.
  container->Release();
  Guid events;
  ASSERT_EQ(point->GetConnectionInterface(&events), S_OK);
  EXPECT_EQ(events, kIdentity.eventInterfaceId);

  Counted<IUnknown> deaf;
  // Not 0 at the start, to show that a refused Advise clears the cookie; 0 can then mean no
  // connection, which is why a real cookie must differ from it.
  uint32_t cookie = 7;
  EXPECT_EQ(point->Advise(&deaf, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(deaf.references, 0u);

  Counted<IUnknown> sink, kept;
  sink.answers.insert(GuidText(kIdentity.eventInterfaceId));
  kept.answers = sink.answers;
  uint32_t first = 0, second = 0;
  ASSERT_EQ(point->Advise(&sink, &first), S_OK);
  ASSERT_EQ(point->Advise(&kept, &second), S_OK);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  // Exactly one reference per connection: the one QueryInterface added while looking for the event
  // interface is either kept or balanced.
  EXPECT_EQ(sink.references, 1u);
  EXPECT_EQ(point->Unadvise(first), S_OK);
  EXPECT_EQ(sink.references, 0u);
  EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
  point->Release();

  // `kept` is never unadvised; the control's end has to release it.
  EXPECT_EQ(kept.references, 1u);
  EXPECT_EQ(control_->Release(), 0u);
  control_ = nullptr;
  EXPECT_EQ(kept.references, 0u);
}

TEST_F(WebpegCtrlTest, AggregatedObjectCountsOnItsOuter) {
  Counted<IUnknown> outer;
  void* object = nullptr;
  // COM allows an outer object to ask for nothing but IUnknown at creation, because it needs the
  // inner object's own, non-delegating one.
  EXPECT_EQ(CWebpegCtrl::CreateInstance(kIdentity, &outer, kIdentity.dualInterfaceId, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);

  ASSERT_EQ(CWebpegCtrl::CreateInstance(kIdentity, &outer, kIidUnknown, &object), S_OK);
  auto* inner = static_cast<IUnknown*>(object);
  void* dual = nullptr;
  ASSERT_EQ(inner->QueryInterface(kIdentity.dualInterfaceId, &dual), S_OK);
  EXPECT_EQ(outer.references, 1u);  // the interface's reference is the outer object's
  // Asked for an interface, the aggregated object asks its outer one.
  void* viaOuter = nullptr;
  // The control does implement this interface, but `outer` answers only kIidUnknown. The refusal
  // therefore shows that the question went to the outer object.
  EXPECT_EQ(static_cast<IWebpegCtrl*>(dual)->QueryInterface(kIidObjectSafety, &viaOuter),
            E_NOINTERFACE);
  static_cast<IWebpegCtrl*>(dual)->Release();
  EXPECT_EQ(outer.references, 0u);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // The inner IUnknown keeps a count of its own: the references taken and released through `dual`
  // went to `outer`, so this single Release ends the object.
  EXPECT_EQ(inner->Release(), 0u);
}

TEST(ClassObject, ServesTheControlClassOnly) {
  void* object = &object;
  EXPECT_EQ(
      GetClassObject(kIdentity, kIdentity.componentRegistrarClassId, kIidClassFactory, &object),
      CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(GetClassObject(kIdentity, kWebpegIdentity.controlClassId, kIidClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(GetClassObject(kIdentity, kIdentity.controlClassId, kIidClassFactory, nullptr),
            E_POINTER);
  EXPECT_EQ(GetClassObject(kIdentity, kIdentity.controlClassId, kOtherIid, &object), E_NOINTERFACE);
  // None of the refused requests may leave a factory behind that keeps the module loaded.
  EXPECT_EQ(CanUnloadNow(), S_OK);

  ASSERT_EQ(GetClassObject(kIdentity, kIdentity.controlClassId, kIidClassFactory, &object), S_OK);
  auto* factory = static_cast<IClassFactory*>(object);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  void* control = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIdentity.dualInterfaceId, &control), S_OK);
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(static_cast<IWebpegCtrl*>(control)->Release(), 0u);
  // The factory and the control are both gone, so the lock alone keeps the module loaded.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // still locked
  // The lock belongs to the module and not to the factory that took it, so a new factory can undo
  // it.
  ASSERT_EQ(GetClassObject(kIdentity, kIdentity.controlClassId, kIidClassFactory, &object), S_OK);
  factory = static_cast<IClassFactory*>(object);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace velotrix::webpeg
