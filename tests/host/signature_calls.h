// Calls into a SignatureService the way the driver makes them, with the
// result block copied out.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "nvar/signature_service.h"

namespace nvar::host::testing {

struct SignedDataResult {
  EFI_STATUS Status;
  std::vector<UINT8> Block;  // a copy of the result block on success
  const UINT8* Data;         // *Data after the call
  UINT64 DataSize;           // *DataSize after the call
};

// content: the detached-content digest (for code 6: anything, flags 1).
inline SignedDataResult SignedDataCall(const SignatureService* service,
                                       const std::vector<UINT8>& certData,
                                       const std::vector<UINT8>* trusted,
                                       const std::vector<UINT8>& content, UINT8 operation,
                                       UINT32 flags = SIGNED_DATA_DETACHED_DIGEST) {
  const UINT8* data = content.data();
  UINT64 size = content.size();
  SignedDataResult r{};
  r.Status = service->SignedDataOperation(
      service, certData.data(), certData.size(), trusted ? trusted->data() : nullptr,
      trusted ? trusted->size() : 0, &data, &size, operation, flags);
  r.Data = data;
  r.DataSize = size;
  if (r.Status == EFI_SUCCESS && data != nullptr) r.Block.assign(data, data + size);
  return r;
}

// Code 6 as the driver calls it: a one-byte zero buffer, flags 1.
inline SignedDataResult DigestAlgorithmCall(const SignatureService* service,
                                            const std::vector<UINT8>& certData) {
  return SignedDataCall(service, certData, nullptr, std::vector<UINT8>{0},
                        SIGNED_DATA_DIGEST_ALGORITHM, SIGNED_DATA_NO_CONTENT);
}

// Byte equality whose failure message gives sizes only: keys, signatures
// and digests are never printed, not even the tests' throwaway ones.
inline ::testing::AssertionResult SameBytes(const std::vector<UINT8>& a,
                                            const std::vector<UINT8>& b) {
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the bytes differ (" << a.size() << " and " << b.size()
                                       << " bytes)";
}

}  // namespace nvar::host::testing
