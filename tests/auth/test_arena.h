// A CertificateArena over a zeroed heap block of the driver's size.
#pragma once

#include <memory>

#include "auth/certificate_arena.h"

namespace nvar::test {

struct TestArena {
  TestArena() : block(new UINT64[kCertificateArenaSize / 8]()) {
    arena = CertificateArenaInit(block.get(), kCertificateArenaSize);
  }
  std::unique_ptr<UINT64[]> block;
  CertificateArena* arena;
};

}  // namespace nvar::test
