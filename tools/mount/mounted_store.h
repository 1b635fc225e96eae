// MountedStore: the variables of one booted driver as the files of an
// efivarfs directory, independent of the FUSE plumbing that serves them
// (efivarfs_mount.cpp). One driver session lives as long as the object, so
// volatile variables live until unmount.
//
// Every file is "Name-guid"; reading gives the 4-byte attributes then the
// data. Each write is one whole SetVariable, whatever its offset: the first
// 4 bytes are the attributes, the rest the data; O_APPEND (or the append bit)
// appends. A successful write or unlink is on the image file (written
// atomically) before the call returns; a refusal returns the errno efivarfs
// gives and leaves the image untouched. Operations return 0 or a negative
// errno, as FUSE takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tools/image/dropped_variables.h"
#include "tools/image/image_session.h"
#include "tools/image/variable_names.h"

namespace nvar::tool {

class MountedStore {
 public:
  // Boots the driver on Image at phase P; throws ToolError as the other
  // commands do. Warnings (dropped variables) go to Err.
  MountedStore(LoadedImage Image, Phase P, std::ostream& Err);

  // Size of the file (4 + data size); -ENOENT when there is no such variable.
  int Size(const std::string& File, size_t* Bytes);
  std::vector<std::string> List();
  int Read(const std::string& File, std::vector<uint8_t>* Content);
  // A new, still empty file (O_CREAT): -EINVAL for a name that is not
  // Name-guid, -EEXIST when the variable exists.
  int Create(const std::string& File);
  // One SetVariable; returns Bytes.size() on success.
  int Write(const std::string& File, const std::vector<uint8_t>& Bytes, bool Append);
  int Unlink(const std::string& File);
  // The last handle of File closed: a created file never written goes away.
  void Release(const std::string& File);

 private:
  // Saves the session's flash to the image file. When that fails the
  // session is booted again from the file, so a change reported as failed
  // is never kept nor carried into the image by a later save; volatile
  // variables other than Written's are carried over.
  int Save(const VariableKey& Written);
  void Rollback(const VariableKey& Failed);

  LoadedImage image_;
  Phase phase_;
  std::unique_ptr<DriverSession> session_;
  std::ostream& err_;
  std::unique_ptr<WatchedWriter> writer_;
  std::set<std::string> created_;  // created, not yet written
  std::set<std::u16string> unrepresentable_;  // names not shown, already reported
};

}  // namespace nvar::tool
