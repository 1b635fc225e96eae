// SMI dispatch, the buffer check, and the lifecycle signals.
#include <gtest/gtest.h>

#include <vector>

#include "host/platform/host_platform.h"

namespace nvar::host {
namespace {

constexpr EFI_GUID kHandlerGuid = {0xABCDEF01, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

// A handler in the shape the driver's are: ask the buffer check, and only
// then touch the buffer.
const BufferCheckProtocol* g_check = nullptr;
// Filled before the buffer check runs, so refused buffers are recorded too. The size is stored by
// value as it was on entry.
std::vector<std::pair<void*, UINTN>> g_calls;
// The return value tells the tests which path ran: EFI_SUCCESS means the check refused the buffer
// or was not set, and the warning means the first byte was written. The check has to come before
// the write, or a refused buffer would already be changed.
EFI_STATUS CheckingHandler(EFI_HANDLE, const void*, void* buffer, UINTN* size) {
  g_calls.emplace_back(buffer, *size);
  if (g_check == nullptr || EFI_ERROR(g_check->CheckBuffer(buffer, *size))) return EFI_SUCCESS;
  static_cast<UINT8*>(buffer)[0] = 0x5A;
  return EFI_WARN_BUFFER_TOO_SMALL;  // any recognisable value
}

TEST(PlatformSmi, CommunicateRunsTheHandlerOfItsGuidAndReturnsItsValue) {
  HostPlatform p;
  g_calls.clear();
  void* check = nullptr;
  ASSERT_EQ(p.Smst()->SmmLocateProtocol(&BUFFER_CHECK_PROTOCOL_GUID, nullptr, &check),
            EFI_SUCCESS);
  // This points into the platform of the current test, so it is reset to null before that platform
  // is destroyed.
  g_check = static_cast<const BufferCheckProtocol*>(check);

  UINT8 buffer[16] = {};
  EXPECT_EQ(p.Communicate(kHandlerGuid, buffer, sizeof(buffer)), EFI_NOT_FOUND);
  EFI_HANDLE dispatch = nullptr;
  ASSERT_EQ(p.Smst()->SmiHandlerRegister(&CheckingHandler, &kHandlerGuid, &dispatch),
            EFI_SUCCESS);
  // A handler is registered now, but under another GUID. The empty g_calls shows that it was not
  // merely ignored but never entered.
  EXPECT_EQ(p.Communicate(SMM_VARIABLE_GUID, buffer, sizeof(buffer)), EFI_NOT_FOUND);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(p.Communicate(kHandlerGuid, buffer, sizeof(buffer)), EFI_WARN_BUFFER_TOO_SMALL);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].first, buffer);
  EXPECT_EQ(g_calls[0].second, sizeof(buffer));
  EXPECT_EQ(buffer[0], 0x5A);

  // SmiManage of the services table reaches the same handlers.
  UINTN size = 4;
  // This call passes the size by pointer and names the GUID directly, without going through
  // Communicate.
  EXPECT_EQ(p.Smst()->SmiManage(&kHandlerGuid, nullptr, buffer, &size),
            EFI_WARN_BUFFER_TOO_SMALL);
  ASSERT_EQ(p.Smst()->SmiHandlerUnRegister(dispatch), EFI_SUCCESS);
  EXPECT_EQ(p.Communicate(kHandlerGuid, buffer, sizeof(buffer)), EFI_NOT_FOUND);
  // Left set, the pointer would dangle once p is gone, and a later run of CheckingHandler would
  // call through it.
  g_check = nullptr;
}

TEST(PlatformSmi, BufferCheckRefusesEveryBufferThatTouchesSmram) {
  HostPlatform p;
  BUFFER_CHECK_FN check = p.BufferCheck()->CheckBuffer;
  const UINT8* smram = p.Smram().Base();
  const size_t smramSize = p.Smram().Size();
  UINT8 outside[64];
  // Ranges are half open: 8 bytes from base - 8 end at base and are accepted, while 9 bytes
  // include the first SMRAM byte and are refused. With a size of 2^64 - 1 the end wraps to one
  // below the start, so a check that only compared start and end could miss the overlap.
  struct Case {
    const char* what;
    const void* buffer;
    UINTN size;
    bool accepted;
  } cases[] = {
      {"ordinary memory", outside, sizeof(outside), true},
      {"first SMRAM byte", smram, 1, false},
      {"last SMRAM byte", smram + smramSize - 1, 1, false},
      {"ends on the first SMRAM byte", smram - 8, 9, false},
      {"ends right below SMRAM", smram - 8, 8, true},
      {"starts right behind SMRAM", smram + smramSize, 8, true},
      {"covers all of SMRAM", smram - 8, smramSize + 16, false},
      {"wraps the address space", outside, ~UINTN{0}, false},
      {"null", nullptr, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(!EFI_ERROR(check(c.buffer, c.size)), c.accepted);
  }
  // Refused calls count as well as accepted ones, so the nine cases give nine checks.
  EXPECT_EQ(p.BufferChecks(), std::size(cases));
}

TEST(PlatformSmi, AHandlerRefusesABufferPlacedInsideSmramAndLeavesItUntouched) {
  HostPlatform p;
  g_check = p.BufferCheck();
  EFI_HANDLE dispatch = nullptr;
  ASSERT_EQ(p.Smst()->SmiHandlerRegister(&CheckingHandler, &kHandlerGuid, &dispatch),
            EFI_SUCCESS);
  UINT8* inside = p.Smram().Reserve(64);
  // EFI_SUCCESS is the handler's answer to a refused buffer here. Had the check passed, the
  // warning would come back and the first byte would be 0x5A.
  EXPECT_EQ(p.Communicate(kHandlerGuid, inside, 64), EFI_SUCCESS);
  EXPECT_TRUE(p.Smram().ReservedUnchanged(inside));
  g_check = nullptr;
}

int g_events = 0;
const void* g_eventContext = nullptr;
void OnExitBootServices(EFI_EVENT, void* context) {
  ++g_events;
  g_eventContext = context;
}
// Keeps the order of arrival, which the lifecycle test compares entry by entry.
std::vector<EFI_GUID> g_notified;
EFI_STATUS OnProtocol(const EFI_GUID* guid, void*, EFI_HANDLE) {
  g_notified.push_back(*guid);
  return EFI_SUCCESS;
}

TEST(PlatformSmi, LifecycleSignalsInstallTheirProtocolsAndSignalTheEventGroup) {
  HostPlatform p;
  g_events = 0;
  g_notified.clear();
  // The order matters: it has to match the order of the three signals below, because g_notified[i]
  // is compared with watched[i].
  const EFI_GUID* watched[] = {&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID,
                               &SMM_READY_TO_BOOT_NOTIFY_GUID, &EXIT_BOOT_SERVICES_NOTIFY_GUID};
  for (const EFI_GUID* g : watched) {
    void* registration = nullptr;
    ASSERT_EQ(p.Smst()->SmmRegisterProtocolNotify(g, &OnProtocol, &registration), EFI_SUCCESS);
  }
  int context = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(p.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &OnExitBootServices,
                                            &context, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES,
                                            &event),
            EFI_SUCCESS);
  // Type 0 lacks EVT_NOTIFY_SIGNAL although a notify function is given, so no event is created. If
  // it had joined the group anyway, the count at the end would be 2.
  EXPECT_EQ(p.BootServices()->CreateEventEx(0, TPL_CALLBACK, &OnExitBootServices, nullptr,
                                            &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &event),
            EFI_INVALID_PARAMETER);

  p.SignalReadyToLock();
  p.SignalReadyToBoot();
  // The first two signals must leave the exit event group alone; only SignalExitBootServices
  // raises the count.
  EXPECT_EQ(g_events, 0);
  p.SignalExitBootServices();
  ASSERT_EQ(g_notified.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(GuidEqual(&g_notified[i], watched[i]));
  EXPECT_EQ(g_events, 1);
  EXPECT_EQ(g_eventContext, &context);
}

}  // namespace
}  // namespace nvar::host
