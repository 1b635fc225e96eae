#define FUSE_USE_VERSION 31
#include "tools/mount/efivarfs_mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>

#include "tools/image/image_session.h"
#include "tools/mount/mounted_store.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

MountedStore& Store() { return *static_cast<MountedStore*>(fuse_get_context()->private_data); }

// No exception may leave a callback into libfuse's C code: one that gets
// this far (out of memory, say) fails the request with EIO.
template <typename F>
int Guarded(F&& Body) {
  try {
    return Body();
  } catch (const std::exception& e) {
    std::cerr << "nvar: mount: " << e.what() << "\n";
    return -EIO;
  }
}

// "/Name-guid" to "Name-guid"; empty for the root and for deeper paths,
// which this flat filesystem does not have.
std::string FileOf(const char* Path) {
  if (Path == nullptr || Path[0] != '/' || Path[1] == '\0') return {};
  const std::string file(Path + 1);
  return file.find('/') == std::string::npos ? file : std::string();
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  // Every read and write goes to the driver as the process issued it: no
  // page cache (a write is one SetVariable), no cached sizes or names.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 0;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  return Guarded([&] {
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (std::strcmp(path, "/") == 0) {
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
      return 0;
    }
    const std::string file = FileOf(path);
    size_t size = 0;
    if (file.empty() || Store().Size(file, &size) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(size);
    return 0;
  });
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  return Guarded([&] {
    if (std::strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& f : Store().List()) fill(buf, f.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
  });
}

int Open(const char* path, fuse_file_info* fi) {
  return Guarded([&] {
    const std::string file = FileOf(path);
    size_t size = 0;
    if (file.empty() || Store().Size(file, &size) != 0) return -ENOENT;
    fi->direct_io = 1;
    return 0;
  });
}

int Create(const char* path, mode_t, fuse_file_info* fi) {
  return Guarded([&] {
    const std::string file = FileOf(path);
    if (file.empty()) return -EINVAL;
    const int r = Store().Create(file);
    // O_CREAT without O_EXCL on an existing variable opens it.
    if (r == -EEXIST && !(fi->flags & O_EXCL)) return 0;
    fi->direct_io = 1;
    return r;
  });
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
  return Guarded([&] {
    std::vector<uint8_t> content;
    const int r = Store().Read(FileOf(path), &content);
    if (r != 0) return r;
    if (offset < 0 || static_cast<size_t>(offset) >= content.size()) return 0;
    const size_t n = std::min(size, content.size() - static_cast<size_t>(offset));
    std::memcpy(buf, content.data() + offset, n);
    return static_cast<int>(n);
  });
}

int Write(const char* path, const char* buf, size_t size, off_t, fuse_file_info* fi) {
  return Guarded([&] {
    const std::vector<uint8_t> bytes(buf, buf + size);
    return Store().Write(FileOf(path), bytes, (fi->flags & O_APPEND) != 0);
  });
}

int Unlink(const char* path) {
  return Guarded([&] {
    const std::string file = FileOf(path);
    if (file.empty()) return -ENOENT;
    return Store().Unlink(file);
  });
}

int Release(const char* path, fuse_file_info*) {
  return Guarded([&] {
    Store().Release(FileOf(path));
    return 0;
  });
}

// O_TRUNC and truncate(2) change nothing: the next write replaces the
// whole variable anyway, as on efivarfs.
int Truncate(const char* path, off_t, fuse_file_info*) {
  return Guarded([&] {
    size_t size = 0;
    return Store().Size(FileOf(path), &size) == 0 ? 0 : -ENOENT;
  });
}

// The immutable-flag ioctls libefivar issues are not supported; it
// tolerates ENOTTY.
int Ioctl(const char*, int, void*, fuse_file_info*, unsigned int, void*) { return -ENOTTY; }

int Utimens(const char*, const timespec*, fuse_file_info*) { return 0; }

// Standard error of a mount in the background is /dev/null: its messages
// (such as the variables a write made the driver drop) go to the system log
// instead, one entry per line.
class SyslogBuffer : public std::streambuf {
 protected:
  int overflow(int c) override {
    if (c == '\n' || c == traits_type::eof()) {
      if (!line_.empty()) syslog(LOG_WARNING, "%s", line_.c_str());
      line_.clear();
    } else {
      line_.push_back(static_cast<char>(c));
    }
    return c == traits_type::eof() ? 0 : c;
  }

 private:
  std::string line_;
};

fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.unlink = Unlink;
  ops.release = Release;
  ops.truncate = Truncate;
  ops.ioctl = Ioctl;
  ops.utimens = Utimens;
  return ops;
}

}  // namespace

int RunMount(const MountOptions& O) {
  const auto phase = ParsePhase(O.Phase);
  if (!phase) throw UsageError("--phase: boot, locked or runtime");
  struct stat st {};
  if (stat(O.Directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw UsageError(O.Directory + ": is not a directory to mount on");
  }
  // The background process runs in "/": the image is named absolutely.
  std::error_code ec;
  const std::string image = std::filesystem::absolute(O.Image, ec).string();
  LoadedImage loaded = LoadImage(ec ? O.Image : image, O.Format, LockMode::Exclusive, O.Force);
  const std::shared_ptr<ImageLock> lock = loaded.Lock;
  MountedStore store(std::move(loaded), *phase, std::cerr);

  std::vector<std::string> args = {"nvar", "-o", "fsname=nvar,subtype=nvar,default_permissions"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_operations ops = Operations();
  fuse* fs = fuse_new(&fargs, &ops, sizeof ops, &store);
  if (fs == nullptr) throw IoError("mount: FUSE could not be set up (is libfuse3 usable here?)");
  const std::string mountPoint = std::filesystem::absolute(O.Directory, ec).string();
  if (fuse_mount(fs, ec ? O.Directory.c_str() : mountPoint.c_str()) != 0) {
    fuse_destroy(fs);
    throw IoError("mount: " + O.Directory + ": cannot mount (is /dev/fuse there and fusermount3 installed?)");
  }
  if (fuse_daemonize(O.Foreground ? 1 : 0) != 0) {
    fuse_unmount(fs);
    fuse_destroy(fs);
    throw IoError("mount: cannot continue in the background");
  }
  // The process in the background holds the lock now: it records itself.
  lock->RecordHolder();
  fuse_session* se = fuse_get_session(fs);
  if (fuse_set_signal_handlers(se) != 0) {
    fuse_unmount(fs);
    fuse_destroy(fs);
    throw IoError("mount: cannot install the signal handlers");
  }
  SyslogBuffer syslogBuffer;
  std::streambuf* stderrBuffer = nullptr;
  if (!O.Foreground) {
    openlog("nvar", LOG_PID, LOG_USER);
    stderrBuffer = std::cerr.rdbuf(&syslogBuffer);
  }
  // One request at a time: the driver serves one SMI at a time. A signal
  // (SIGINT, SIGTERM, SIGHUP) ends the loop like an unmount does; every
  // write is on the image already, so nothing remains to be saved.
  const int loop = fuse_loop(fs);
  // libfuse answers 0 after an unmount, the signal's number after a signal
  // and a negative errno on failure.
  const bool ended = loop >= 0;
  fuse_remove_signal_handlers(se);
  fuse_unmount(fs);
  fuse_destroy(fs);
  fuse_opt_free_args(&fargs);
  if (stderrBuffer != nullptr) {
    std::cerr.flush();
    std::cerr.rdbuf(stderrBuffer);
    closelog();
  }
  return ended ? kExitOk : kExitIoError;
}

}  // namespace nvar::tool
