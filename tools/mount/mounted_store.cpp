/*
 * Translates file operations into driver variable calls. File names are parsed into a name and
 * GUID, reads go straight to the session, and changes go through writer_ and then Save, which
 * writes the image or calls Rollback to boot again from the file. created_ stands in for files the
 * driver does not know yet. A null session_ means recovery failed, and the operations that use it
 * then answer -EIO or an empty list.
 */
#include "tools/mount/mounted_store.h"

#include <cerrno>
#include <cstring>

#include "nvar/variable_attributes.h"
#include "tools/formats/efivarfs_export.h"
#include "tools/formats/efivarfs_files.h"
#include "tools/image/variable_names.h"
#include "tools/mount/efi_errno.h"
#include "tools/text/status_names.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
// The order of the members matters: image_ is filled first, the session boots from it, and the
// writer refers to that session.
MountedStore::MountedStore(LoadedImage Image, Phase P, std::ostream& Err)
    : image_(std::move(Image)), phase_(P), session_(BootDriver(image_, P)), err_(Err),
      writer_(std::make_unique<WatchedWriter>(*session_, Err)) {
  // The image bytes are not needed any more: the flash part holds them.
  image_.Bytes.clear();
  image_.Bytes.shrink_to_fit();
}

int MountedStore::Size(const std::string& File, size_t* Bytes) {
  if (!session_) return -EIO;
  const auto name = ParseEfivarfsFileName(File);
  if (!name) return -ENOENT;
  std::vector<uint8_t> data;
  const EFI_STATUS s = session_->GetVariable(name->Name, name->Guid, nullptr, &data);
  if (EFI_ERROR(s)) {
    // Created but never written, so the driver cannot know it: shown as an empty file.
    if (created_.count(File)) {
      *Bytes = 0;
      return 0;
    }
    return -ENOENT;
  }
  *Bytes = kEfivarfsAttributeBytes + data.size();
  return 0;
}

std::vector<std::string> MountedStore::List() {
  if (!session_) return {};
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const VariableKey& k : EnumerateVariableNames(*session_)) {
    // A name holding "/" cannot be a file name.
    if (k.Name.find(u'/') != std::u16string::npos) continue;
    // Nor can one holding a surrogate: its UTF-8 form is another name's.
    if (!HasUtf8Form(k.Name)) {
      // insert reports true only the first time, so a name is reported once per mount, not at
      // every listing.
      if (unrepresentable_.insert(k.Name).second) {
        err_ << "nvar: mount: \"" << NameForMessages(k.Name) << "\" holds a UTF-16 surrogate, which no UTF-8 "
             << "file name can carry; not shown\n";
      }
      continue;
    }
    VariableEntry v;
    v.Name = k.Name;
    v.Guid = k.Guid;
    const std::string file = EfivarfsFileName(v);
    if (seen.insert(file).second) out.push_back(file);
  }
  for (const std::string& c : created_) {
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

int MountedStore::Read(const std::string& File, std::vector<uint8_t>* Content) {
  if (!session_) return -EIO;
  const auto name = ParseEfivarfsFileName(File);
  if (!name) return -ENOENT;
  VariableEntry v;
  const EFI_STATUS s = session_->GetVariable(name->Name, name->Guid, &v.Attributes, &v.Data);
  if (EFI_ERROR(s)) {
    if (created_.count(File)) {
      Content->clear();
      return 0;
    }
    return -ErrnoOfEfiStatus(s);
  }
  *Content = EfivarfsFileContent(v);
  return 0;
}

int MountedStore::Create(const std::string& File) {
  if (!session_) return -EIO;
  const auto name = ParseEfivarfsFileName(File);
  if (!name) return -EINVAL;
  size_t size = 0;
  if (Size(File, &size) == 0) return -EEXIST;
  created_.insert(File);
  return 0;
}

int MountedStore::Write(const std::string& File, const std::vector<uint8_t>& Bytes, bool Append) {
  if (!session_) return -EIO;
  const auto name = ParseEfivarfsFileName(File);
  if (!name) return -EINVAL;
  if (Bytes.size() < kEfivarfsAttributeBytes) return -EINVAL;
  uint32_t attributes = 0;
  // The attributes are little-endian: the bytes 07 00 00 00 give 0x00000007. A write of exactly 4
  // bytes leaves the data empty.
  for (size_t i = 0; i < kEfivarfsAttributeBytes; ++i) attributes |= uint32_t{Bytes[i]} << (8 * i);
  if (Append) attributes |= EFI_VARIABLE_APPEND_WRITE;
  const std::vector<uint8_t> data(Bytes.begin() + kEfivarfsAttributeBytes, Bytes.end());
  const EFI_STATUS s = writer_->Set(name->Name, name->Guid, attributes, data);
  if (EFI_ERROR(s)) return -ErrnoOfEfiStatus(s);
  // Erased only after the driver accepted the write, so a refused one leaves the empty file in
  // place.
  created_.erase(File);
  const int saved = Save({name->Name, name->Guid});
  if (saved != 0) return saved;
  return static_cast<int>(Bytes.size());
}

int MountedStore::Unlink(const std::string& File) {
  if (!session_) return -EIO;
  const auto name = ParseEfivarfsFileName(File);
  if (!name) return -ENOENT;
  if (created_.erase(File)) {
    // Now that created_ has let go of the name, Size succeeds only if the driver holds the
    // variable.
    size_t size = 0;
    if (Size(File, &size) != 0) return 0;  // never written: nothing to delete
  }
  // Through the watching writer, so its list of live variables loses this
  // one and a later write does not report it as dropped.
  const EFI_STATUS s = writer_->Set(name->Name, name->Guid, 0, {});
  if (EFI_ERROR(s)) return -ErrnoOfEfiStatus(s);
  return Save({name->Name, name->Guid});
}

void MountedStore::Release(const std::string& File) { created_.erase(File); }

// The driver holds the change before the file does, so a failed save must undo it there as well.
// -EIO is returned even when the rollback works, since the change itself was lost.
int MountedStore::Save(const VariableKey& Written) {
  try {
    SaveImage(image_, *session_);
    return 0;
  } catch (const ToolError& e) {
    err_ << "nvar: mount: " << e.what() << "; the change was undone\n";
  }
  try {
    Rollback(Written);
  } catch (const ToolError& e) {
    // The session cannot be booted from the file any more: serving on
    // would serve a change that is not in the image, so every request
    // fails from now on.
    err_ << "nvar: mount: " << e.what() << "; every request fails until unmounted\n";
    writer_.reset();
    session_.reset();
  }
  return -EIO;
}

// Non-volatile variables come back from the file; volatile ones live only in the session, so they
// are copied out before it is destroyed and set again afterwards.
void MountedStore::Rollback(const VariableKey& Failed) {
  std::vector<VariableEntry> volatiles;
  for (const VariableKey& k : EnumerateVariableNames(*session_)) {
    // Its current value is the change being undone, so it must not be carried over.
    if (k.Name == Failed.Name && GuidEqual(&k.Guid, &Failed.Guid)) continue;
    VariableEntry v;
    v.Name = k.Name;
    v.Guid = k.Guid;
    if (EFI_ERROR(session_->GetVariable(k.Name, k.Guid, &v.Attributes, &v.Data))) continue;
    if (!(v.Attributes & EFI_VARIABLE_NON_VOLATILE)) volatiles.push_back(std::move(v));
  }
  // The writer refers to the session, so it goes first.
  writer_.reset();
  session_.reset();
  // The bytes were dropped after the last boot, so they must be read again for BootDriver.
  RereadImage(image_);
  session_ = BootDriver(image_, phase_);
  image_.Bytes.clear();
  image_.Bytes.shrink_to_fit();
  writer_ = std::make_unique<WatchedWriter>(*session_, err_);
  for (const VariableEntry& v : volatiles) {
    uint32_t attributes = 0;
    std::vector<uint8_t> data;
    // Attributes and data must both match; a variable the boot published with another value is set
    // again from the copy taken above.
    if (!EFI_ERROR(session_->GetVariable(v.Name, v.Guid, &attributes, &data)) && attributes == v.Attributes &&
        data == v.Data) {
      continue;  // published again by the boot
    }
    const EFI_STATUS s = writer_->Set(v.Name, v.Guid, v.Attributes, v.Data);
    if (EFI_ERROR(s)) {
      err_ << "nvar: mount: the volatile variable \"" << Ucs2ToUtf8(v.Name) << "\" could not be kept: "
           << EfiStatusName(s) << "\n";
    }
  }
}

}  // namespace nvar::tool
