// SPDX-License-Identifier: MIT
#include "MyUtil.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "VersionBlock.h"

namespace quillmere {

namespace {

// Closes what ReadFileVersion opened, on every way out.
class TElfFile {
 public:
  // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read.
  explicit TElfFile(const std::string& fileName)
      : Fd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat info;
    if (Fd < 0 || fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // Plain reads rather than a mapping: a file cut short while mapped would fault.
    if (elf_version(EV_CURRENT) != EV_NONE) Elf = elf_begin(Fd, ELF_C_READ, nullptr);
  }
  ~TElfFile() {
    elf_end(Elf);
    if (Fd >= 0) close(Fd);
  }
  TElfFile(const TElfFile&) = delete;
  TElfFile& operator=(const TElfFile&) = delete;

  ::Elf* Get() const { return Elf != nullptr && elf_kind(Elf) == ELF_K_ELF ? Elf : nullptr; }

 private:
  int Fd;
  ::Elf* Elf = nullptr;
};

// The bytes of the version section, or nothing when the file has none.
std::span<const std::uint8_t> VersionSection(::Elf* elf) {
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return {};
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || header.sh_type == SHT_NOBITS) continue;
    const char* name = elf_strptr(elf, names, header.sh_name);
    if (name == nullptr || std::strcmp(name, QUILLMERE_VERSION_SECTION) != 0) continue;
    const Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || data->d_buf == nullptr) return {};
    return {static_cast<const std::uint8_t*>(data->d_buf), data->d_size};
  }
  return {};
}

}  // namespace

std::string ReadFileVersion(const std::string& fileName) {
  const TElfFile file(fileName);
  if (file.Get() == nullptr) return {};
  return FileVersionOfBlock(VersionSection(file.Get()));
}

}  // namespace quillmere
