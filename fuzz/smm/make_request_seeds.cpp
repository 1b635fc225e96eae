// Writes the seed corpus of variable_request_fuzzer into the directory
// given as the only argument: well-formed requests of every code (built
// with the non-SMM half's request builders), alone and in short sessions,
// some with their size fields aimed at SMRAM.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/smm/request_fuzz_input.h"
#include "host/platform/variable_client.h"
#include "host/platform/variable_request_codes.h"

namespace {

using nvar::fuzz::EncodeRequest;
using nvar::fuzz::RequestInput;
using nvar::host::VariableClient;

const nvar::EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// The request without its word, as the input carries it.
RequestInput FromRequest(uint64_t Command, const std::vector<uint8_t>& Request, uint8_t Aim = 0) {
  RequestInput in;
  in.Code = static_cast<uint8_t>(Command - nvar::host::VAR_CMD_GET);
  in.Aim = Aim;
  in.Body.assign(Request.begin() + 8, Request.end());
  return in;
}

bool Write(const std::string& Dir, const std::string& Name,
           const std::vector<RequestInput>& Requests) {
  std::vector<uint8_t> bytes;
  for (const RequestInput& r : Requests) EncodeRequest(r, &bytes);
  FILE* f = std::fopen((Dir + "/" + Name).c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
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
  const RequestInput get =
      FromRequest(h::VAR_CMD_GET, VariableClient::BuildGet(u"Seed", kVendor, 16));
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
  aimedGet.Aim = 3;
  RequestInput aimedSet = set;
  aimedSet.Aim = 2;
  aimedSet.Misalign = 3;
  RequestInput aimedSize = next;
  aimedSize.Aim = 4;

  bool ok = true;
  ok &= Write(dir, "get", {get});
  ok &= Write(dir, "set-get",
              {set, FromRequest(h::VAR_CMD_GET, VariableClient::BuildGet(u"Fresh", kVendor, 8))});
  ok &= Write(dir, "enumerate", {next, next, next, next});
  ok &= Write(dir, "query", {query});
  ok &= Write(dir, "lock-set", {lock, set});
  ok &= Write(dir, "properties", {setProperty, getProperty, set});
  ok &= Write(dir, "runtime", {exitBoot, get, set, next, exitBoot, arm, arm});
  ok &= Write(dir, "aimed", {aimedGet, aimedSet, aimedSize});
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
