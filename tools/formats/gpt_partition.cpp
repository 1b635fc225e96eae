/*
 * Looks up one partition of a disk through libblkid and returns its GUID, start and size in the
 * disk's own blocks. The library is opened at run time and its functions are called through a
 * table of pointers, filled once and shared by later calls. The lookup goes from probe to
 * partition list to table to partition, and a missing link in that chain ends in a usage error
 * naming the disk.
 */
#include "tools/formats/gpt_partition.h"

#include <blkid/blkid.h>

#include <cstring>
#include <memory>

#include "tools/formats/shared_library.h"
#include "tools/text/guid_alias.h"

namespace nvar::tool {
namespace {

// The libblkid functions this file uses, at the versions blkid.h declares.
struct BlkidFunctions {
  // Taking each type from blkid.h lets the compiler check the calls against the header's
  // signatures.
  decltype(&blkid_new_probe_from_filename) NewProbe;
  decltype(&blkid_free_probe) FreeProbe;
  decltype(&blkid_probe_enable_partitions) EnablePartitions;
  decltype(&blkid_probe_get_partitions) Partitions;
  decltype(&blkid_probe_get_sectorsize) SectorSize;
  decltype(&blkid_partlist_get_table) Table;
  decltype(&blkid_parttable_get_type) TableType;
  decltype(&blkid_partlist_get_partition_by_partno) ByNumber;
  decltype(&blkid_partition_get_uuid) Uuid;
  decltype(&blkid_partition_get_start) Start;
  decltype(&blkid_partition_get_size) Size;
};

const BlkidFunctions& Blkid() {
  // A static local is initialised once, even with several threads; if binding throws, the next
  // call tries again.
  static const BlkidFunctions f = [] {
    void* lib = OpenSharedLibrary("libblkid.so.1");
    BlkidFunctions b{};
    BindSharedLibrarySymbol(lib, "blkid_new_probe_from_filename", "BLKID_2.17", &b.NewProbe);
    BindSharedLibrarySymbol(lib, "blkid_free_probe", "BLKID_2.15", &b.FreeProbe);
    BindSharedLibrarySymbol(lib, "blkid_probe_enable_partitions", "BLKID_2.17", &b.EnablePartitions);
    BindSharedLibrarySymbol(lib, "blkid_probe_get_partitions", "BLKID_2.17", &b.Partitions);
    BindSharedLibrarySymbol(lib, "blkid_probe_get_sectorsize", "BLKID_2.17", &b.SectorSize);
    BindSharedLibrarySymbol(lib, "blkid_partlist_get_table", "BLKID_2.18", &b.Table);
    BindSharedLibrarySymbol(lib, "blkid_parttable_get_type", "BLKID_2.17", &b.TableType);
    BindSharedLibrarySymbol(lib, "blkid_partlist_get_partition_by_partno", "BLKID_2.25", &b.ByNumber);
    BindSharedLibrarySymbol(lib, "blkid_partition_get_uuid", "BLKID_2.17", &b.Uuid);
    BindSharedLibrarySymbol(lib, "blkid_partition_get_start", "BLKID_2.17", &b.Start);
    BindSharedLibrarySymbol(lib, "blkid_partition_get_size", "BLKID_2.17", &b.Size);
    return b;
  }();
  return f;
}

}  // namespace

PartitionSpec ReadGptPartition(const std::string& Disk, uint32_t Number) {
  const BlkidFunctions& b = Blkid();
  const auto fail = [&](const std::string& Why) { return UsageError("--disk " + Disk + ": " + Why); };
  if (Number == 0) throw fail("partitions are numbered from 1");
  // Frees the probe on every way out, including the throws below; list, table and part belong to
  // it and must not be used after it.
  std::unique_ptr<blkid_struct_probe, decltype(b.FreeProbe)> probe(b.NewProbe(Disk.c_str()), b.FreeProbe);
  if (!probe) throw fail(std::string("cannot be read: ") + std::strerror(errno));
  b.EnablePartitions(probe.get(), 1);
  blkid_partlist list = b.Partitions(probe.get());
  blkid_parttable table = list ? b.Table(list) : nullptr;
  const char* type = table ? b.TableType(table) : nullptr;
  if (type == nullptr) throw fail("holds no partition table");
  if (std::strcmp(type, "gpt") != 0) throw fail(std::string("holds a ") + type + " partition table, not a GPT");
  // Looked up by partition number, not by position in the list, so gaps in the numbering do not
  // shift the result.
  blkid_partition part = b.ByNumber(list, static_cast<int>(Number));
  if (part == nullptr) throw fail("has no partition " + std::to_string(Number));
  const char* uuid = b.Uuid(part);
  const auto guid = uuid ? ParseGuidArgument(uuid) : std::nullopt;
  if (!guid) throw fail("partition " + std::to_string(Number) + " has no unique GUID");
  // libblkid counts in 512-byte sectors; device paths in the disk's LBAs.
  const unsigned sector = b.SectorSize(probe.get());
  // With 4096-byte sectors perLba is 8, so a start of 2048 becomes LBA 256; a reported size below
  // 512 gives 1 and so no division by zero.
  const uint64_t perLba = sector >= 512 ? sector / 512 : 1;
  PartitionSpec p;
  p.DiskGuid = *guid;
  p.Number = Number;
  p.StartLba = static_cast<uint64_t>(b.Start(part)) / perLba;
  p.SizeLba = static_cast<uint64_t>(b.Size(part)) / perLba;
  return p;
}

}  // namespace nvar::tool
