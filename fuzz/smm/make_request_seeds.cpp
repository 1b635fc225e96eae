// Writes the seed corpus of variable_request_fuzzer into the directory
// given as the only argument: well-formed requests of every code (built
// with the non-SMM half's request builders), alone and in short sessions,
// some with their size fields aimed at SMRAM.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "fuzz/smm/request_fuzz_input.h"
#include "host/platform/variable_client.h"
#include "host/platform/variable_request_codes.h"
#include "nvar/efi_guid.h"
#include "nvar/variable_guids.h"

namespace {

using nvar::fuzz::EncodeRequest;
using nvar::fuzz::RequestInput;
using nvar::host::VariableClient;

// Same value as kVendor in variable_request_fuzzer.cpp, whose World stores "Seed" and "Runtime"
// under it. The two must stay equal, or the requests naming those variables would no longer refer
// to stored ones.
const nvar::EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// The request without its word, as the input carries it.
RequestInput FromRequest(uint64_t Command, const std::vector<uint8_t>& Request, uint8_t Aim = 0) {
  RequestInput in;
  // Commands must lie within VAR_CMD_GET + 0 to + 8. Above 8, EncodeRequest would also write
  // RawCode, which stays 0 here.
  in.Code = static_cast<uint8_t>(Command - nvar::host::VAR_CMD_GET);
  in.Aim = Aim;
  // Drops the 8-byte request word, which SendOne puts back from Code. Request must therefore hold
  // at least 8 bytes.
  in.Body.assign(Request.begin() + 8, Request.end());
  return in;
}

// Phase 0: right after start-up; 1: after ready-to-lock.
bool Write(const std::string& Dir, const std::string& Name,
           const std::vector<RequestInput>& Requests, uint8_t Phase = 0) {
  // Braces make this a vector of one byte holding Phase; parentheses would make Phase zero bytes.
  std::vector<uint8_t> bytes{Phase};
  // The fuzzer sends at most 16 requests per input, so a longer session would lose its end.
  for (const RequestInput& r : Requests) EncodeRequest(r, &bytes);
  return nvar::fuzz::WriteSeed(Dir, Name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  namespace h = nvar::host;
  const std::string dir = argv[1];
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  nvar::VariableProperty property{nvar::VARIABLE_PROPERTY_REVISION, nvar::PROPERTY_READ_ONLY, 0, 0,
                                  64};
  // World stores "Seed" before either checkpoint, so this request needs no set ahead of it.
  const RequestInput get =
      FromRequest(h::VAR_CMD_GET, VariableClient::BuildGet(u"Seed", kVendor, 16));
  // "Fresh" is not among the variables World stores, so the first set in a session names a new
  // variable.
  const RequestInput set =
      FromRequest(h::VAR_CMD_SET, VariableClient::BuildSet(u"Fresh", kVendor, 0x7, data));
  const RequestInput next =
      FromRequest(h::VAR_CMD_GET_NEXT, VariableClient::BuildGetNext(u"", kVendor, 64));
  const RequestInput query = FromRequest(h::VAR_CMD_QUERY, VariableClient::BuildQuery(0x3));
  const RequestInput lock =
      FromRequest(h::VAR_CMD_LOCK, VariableClient::BuildLock(u"Seed", kVendor));
  const RequestInput exitBoot =
      FromRequest(h::VAR_CMD_EXIT_BOOT, VariableClient::BuildWord(h::VAR_CMD_EXIT_BOOT));
  const RequestInput arm = FromRequest(h::VAR_CMD_ARM, VariableClient::BuildWord(h::VAR_CMD_ARM));
  const RequestInput setProperty = FromRequest(
      h::VAR_CMD_SET_PROPERTY,
      VariableClient::BuildProperty(h::VAR_CMD_SET_PROPERTY, u"Seed", kVendor, property));
  const RequestInput getProperty = FromRequest(
      h::VAR_CMD_GET_PROPERTY,
      VariableClient::BuildProperty(h::VAR_CMD_GET_PROPERTY, u"Seed", kVendor, property));
  RequestInput aimedGet = get;
  // Bits 0 and 1. SendOne first sets NameSize so that request + 48 + NameSize is the SMRAM target,
  // then counts DataSize from that same point, which gives 0.
  aimedGet.Aim = 3;
  RequestInput aimedSet = set;
  // Bit 1 alone keeps the real NameSize, so DataSize becomes the distance from the end of the name
  // to the SMRAM block.
  aimedSet.Aim = 2;
  // SendOne puts (8 - 3) % 8 = 5 bytes ahead of the request word.
  aimedSet.Misalign = 3;
  RequestInput aimedSize = next;
  // Bit 2 leaves the request's own fields intact and changes only the size passed to Communicate,
  // and only if the SMRAM block lies above the buffer.
  aimedSize.Aim = 4;

  // &= does not short-circuit, so the remaining seeds are still written after one fails.
  bool ok = true;
  ok &= Write(dir, "get", {get});
  // The checkpoint is restored once per input, not per request, so the get meets what the set left
  // behind.
  ok &= Write(dir, "set-get",
              {set, FromRequest(h::VAR_CMD_GET, VariableClient::BuildGet(u"Fresh", kVendor, 8))});
  // Four identical requests: SendOne builds a new buffer for each, so no answer carries over into
  // the next.
  ok &= Write(dir, "enumerate", {next, next, next, next});
  ok &= Write(dir, "query", {query});
  ok &= Write(dir, "lock-set", {lock, set});
  ok &= Write(dir, "properties", {setProperty, getProperty, set});
  // The order matters: get, set and next follow the first exitBoot, and the repeated exitBoot and
  // arm meet the state left by the earlier ones.
  ok &= Write(dir, "runtime", {exitBoot, get, set, next, exitBoot, arm, arm});
  ok &= Write(dir, "aimed", {aimedGet, aimedSet, aimedSize});

  // The rules of the global, image-security and hardware-error vendors.
  const nvar::EFI_GUID& global = nvar::EFI_GLOBAL_VARIABLE;
  auto setOf = [](const char16_t* Name, const nvar::EFI_GUID& Guid, uint32_t Attributes,
                  const std::vector<uint8_t>& Data) {
    return FromRequest(h::VAR_CMD_SET, VariableClient::BuildSet(Name, Guid, Attributes, Data));
  };
  auto text = [](const char* Text) {
    std::string s = Text;
    return std::vector<uint8_t>(s.begin(), s.end() + 1);
  };
  // 0x47 is 0x7 plus the append bit 0x40. World's BootOrder is {1, 0}, so an accepted append of
  // {2, 0} gives options 1 and 2. 0x6 lacks the non-volatile bit.
  ok &= Write(dir, "global-boot-options",
              {setOf(u"Boot0001", global, 0x7, data), setOf(u"Boot000a", global, 0x7, data),
               setOf(u"Boot00G1", global, 0x7, data), setOf(u"BootOrder", global, 0x47, {2, 0}),
               setOf(u"BootOrder", global, 0x6, {3, 0}), setOf(u"BootNext", global, 0x7, {1, 0})});
  ok &= Write(dir, "global-timeout",
              {setOf(u"Timeout", global, 0x7, {5, 0}), setOf(u"Timeout", global, 0x7, {5, 0, 0, 0}),
               setOf(u"Timeout", global, 0x47, {1})});
  // World's list is "en-US;fr-FR;de": "en" is only a prefix of an entry, and "fr-FR;de" spans two
  // entries.
  ok &= Write(dir, "platform-lang",
              {setOf(u"PlatformLang", global, 0x7, text("en-US")),
               setOf(u"PlatformLang", global, 0x7, text("en")),
               setOf(u"PlatformLang", global, 0x7, text("fr-FR;de")),
               setOf(u"PlatformLang", global, 0x47, text("x")),
               setOf(u"PlatformLangCodes", global, 0x6, text("de;it"))});
  // 0x27 adds the time-based authentication bit 0x20 to 0x7, and 0xF adds the hardware-error bit
  // 0x08. The last request uses that bit under a private vendor.
  ok &= Write(dir, "security-and-hwerr",
              {setOf(u"db", nvar::EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, data),
               setOf(u"HwErrRec0001", nvar::EFI_HARDWARE_ERROR_VARIABLE, 0xF, data),
               setOf(u"HwErrRec01", nvar::EFI_HARDWARE_ERROR_VARIABLE, 0xF, data),
               setOf(u"Record", kVendor, 0xF, data)});
  // Memory-overwrite requests, once ready-to-lock has armed their rules.
  const std::vector<uint8_t> key = {9, 8, 7, 6, 5, 4, 3, 2};
  const nvar::EFI_GUID& mor = nvar::MEMORY_ONLY_RESET_CONTROL_GUID;
  const nvar::EFI_GUID& morLock = nvar::MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID;
  // The final 0x01 write must stay behind the lock request, so that it meets whatever state the
  // lock left.
  ok &= Write(dir, "mor-values",
              {setOf(u"MemoryOverwriteRequestControl", mor, 0x7, {0x11}),
               setOf(u"MemoryOverwriteRequestControl", mor, 0x7, {0x10}),
               setOf(u"MemoryOverwriteRequestControl", mor, 0, {}),
               setOf(u"MemoryOverwriteRequestControlLock", morLock, 0x7, {1}),
               setOf(u"MemoryOverwriteRequestControl", mor, 0x7, {0x01})},
              1);
  // The third request repeats the first one's key, while the fifth has the same length but other
  // bytes. Reordering them changes which key is compared with which state.
  ok &= Write(dir, "mor-key",
              {setOf(u"MemoryOverwriteRequestControlLock", morLock, 0x7, key),
               setOf(u"MemoryOverwriteRequestControlLock", morLock, 0x7, {0}),
               setOf(u"MemoryOverwriteRequestControlLock", morLock, 0x7, key),
               setOf(u"MemoryOverwriteRequestControlLock", morLock, 0x7, key),
               setOf(u"MemoryOverwriteRequestControlLock", morLock, 0x7, {1, 1, 1, 1, 1, 1, 1, 1}),
               setOf(u"MemoryOverwriteRequestControlLock", morLock, 0, {})},
              1);
  // 0x3 lacks the runtime bit 0x4, so after exitBoot this session tries both a boot-only variable
  // and runtime ones.
  ok &= Write(dir, "locked-runtime", {set, exitBoot, set, setOf(u"Seed", kVendor, 0x3, data),
                                      setOf(u"Runtime", kVendor, 0x7, {7}), next},
              1);
  // Large writes that fill the 16 KiB area and make the store reclaim and
  // commit through the flash backend.
  const std::vector<uint8_t> big(3500, 0x5A), bigger(3600, 0xA5);
  // The data alone adds up to 2 * 3500 + 2 * 3600 + 3500 = 17700 bytes, more than the 16384 of one
  // area, though superseded versions need not survive a reclaim.
  ok &= Write(dir, "reclaim",
              {setOf(u"BigA", kVendor, 0x3, big), setOf(u"BigB", kVendor, 0x3, big),
               setOf(u"BigA", kVendor, 0x3, bigger), setOf(u"BigB", kVendor, 0x3, bigger),
               setOf(u"BigA", kVendor, 0x43, big)});
  // Again 17700 bytes written, but if all are accepted only BigB, BigC and BigD stay live, 10600
  // bytes of data.
  ok &= Write(dir, "reclaim-delete",
              {setOf(u"BigA", kVendor, 0x3, big), setOf(u"BigB", kVendor, 0x7, bigger),
               setOf(u"BigA", kVendor, 0, {}), setOf(u"BigC", kVendor, 0x3, big),
               setOf(u"BigD", kVendor, 0x3, bigger), setOf(u"BigB", kVendor, 0x7, big)});
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
