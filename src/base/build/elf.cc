// The GNU build identifier note of an ELF file. Every size and offset read from the file is
// checked against the file's size in 64-bit arithmetic before it is used.
#include "base/build/build.h"
#include "base/format.h"
#include "base/os/executable.h"
#include "base/os/file.h"

namespace base::build {
namespace {

constexpr std::uint32_t kNoteSection = 7;   // SHT_NOTE
constexpr std::uint32_t kGnuBuildId = 3;    // NT_GNU_BUILD_ID
// Checked before a section is read, since ReadAt allocates the full size at once: 16 MiB at most.
constexpr std::uint64_t kMaxNoteBytes = 16 << 20;

// Reads an n-byte unsigned number, highest byte first, by walking the bytes backwards for a
// little-endian file. The caller makes sure that at + n lies within b; n is at most 8.
std::uint64_t Word(ByteView b, std::size_t at, std::size_t n, bool big_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = big_endian ? b[at + i] : b[at + n - 1 - i];
    v = v << 8 | byte;
  }
  return v;
}

// Rounds up to a multiple of 4: 3 gives 4, 4 stays 4. In 64 bits a 32-bit size cannot wrap to 0
// here.
std::uint64_t Align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Reads exactly `size` bytes at `offset`, which the caller has checked against the file size.
Result<Bytes> ReadAt(const os::File& f, const std::string& path, std::uint64_t offset, std::uint64_t size) {
  Bytes out(size);
  std::uint64_t done = 0;
  // One read may return fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < size) {
    const Result<std::size_t> n = f.ReadAt(out.data() + done, size - done, offset + done);
    if (!n) return Fail(MakePathError("read", path, n.error()));
    // The file can shrink after its size was taken; without this check a read of 0 bytes would
    // repeat forever.
    if (*n == 0) return Fail(Errorf("elf: %s: unexpected end of file", path));
    done += *n;
  }
  return out;
}

}  // namespace

// Walks the notes one after another and returns the descriptor of the first GNU build id. No match
// gives empty bytes, which LinkerBuildIDOf takes as a sign to try the next section.
Result<Bytes> BuildIDFromNotes(ByteView notes, int index, bool big_endian) {
  std::uint64_t at = 0;
  while (at < notes.size()) {
    const std::uint64_t left = notes.size() - at;
    if (left < 12) return Fail(Errorf("note section %d too short (%d<12)", index, left));
    const std::uint64_t namesz = Word(notes, at, 4, big_endian);
    const std::uint64_t descsz = Word(notes, at + 4, 4, big_endian);
    const std::uint64_t type = Word(notes, at + 8, 4, big_endian);
    // Name and descriptor are each padded to 4 bytes, the last note's too: sizes 4 and 3 take 12 +
    // 4 + 4 = 20 bytes.
    const std::uint64_t total = 12 + Align4(namesz) + Align4(descsz);
    if (left < total) {
      return Fail(Errorf("note section %d too short for header (%d < 12 + align(%d,4) + align(%d,4))", index, left,
                         namesz, descsz));
    }
    const auto name = notes.subspan(at + 12, namesz);
    static constexpr std::uint8_t kGnu[] = {'G', 'N', 'U', 0};
    // The size is compared first because std::equal goes by the length of name and would read past
    // the four bytes of kGnu for a longer one.
    if (type == kGnuBuildId && namesz == 4 && std::equal(name.begin(), name.end(), kGnu)) {
      // The descriptor starts after the padded name but is taken with its unpadded size, so no
      // padding gets into the id.
      const auto desc = notes.subspan(at + 12 + Align4(namesz), descsz);
      return Bytes(desc.begin(), desc.end());
    }
    // total is at least 12 and at most left, so the loop always advances and never passes the end.
    at += total;
  }
  return Bytes();
}

Result<Bytes> LinkerBuildIDOf(const std::string& path) {
  const Result<os::File> opened = os::File::Open(path);
  if (!opened) return Fail(MakePathError("open", path, opened.error()));
  // f refers into opened, which has to live as long as the reads below.
  const os::File& f = *opened;
  const Result<os::FileInfo> info = f.Info();
  if (!info) return Fail(MakePathError("stat", path, info.error()));
  const std::uint64_t file_size = info->size;
  if (file_size < 16) return Fail(Errorf("elf: %s: file too short", path));
  auto ident = ReadAt(f, path, 0, 16);
  if (!ident) return Fail(ident.error());
  if ((*ident)[0] != 0x7f || (*ident)[1] != 'E' || (*ident)[2] != 'L' || (*ident)[3] != 'F') {
    return Fail(Errorf("elf: %s: bad magic number", path));
  }
  const std::uint8_t cls = (*ident)[4], data = (*ident)[5];
  // Byte 4 tells 32-bit (1) from 64-bit (2), byte 5 little-endian (1) from big-endian (2). Every
  // later field position and width depends on the two, so other values stop here.
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return Fail(Errorf("elf: %s: unknown ELF class or data encoding", path));
  const bool is64 = cls == 2, big = data == 2;
  const std::uint64_t header_size = is64 ? 64 : 52;
  if (file_size < header_size) return Fail(Errorf("elf: %s: file too short", path));
  auto header = ReadAt(f, path, 0, header_size);
  if (!header) return Fail(header.error());
  const std::uint64_t shoff = is64 ? Word(*header, 40, 8, big) : Word(*header, 32, 4, big);
  const std::uint64_t shentsize = Word(*header, is64 ? 58 : 46, 2, big);
  const std::uint64_t shnum = Word(*header, is64 ? 60 : 48, 2, big);
  const std::uint64_t min_entry = is64 ? 64 : 40;
  // A file without sections has no note to find; that is an empty result, not an error.
  if (shnum == 0) return Bytes();
  // The order matters: the first test keeps the divisor above zero, the second keeps the
  // subtraction from wrapping. Dividing avoids a product that might overflow. In a 128-byte file
  // with shoff 64 and entries of 64 bytes, one entry fits.
  if (shentsize < min_entry || shoff > file_size || shnum > (file_size - shoff) / shentsize) {
    return Fail(Errorf("elf: %s: section headers out of the file", path));
  }
  for (std::uint64_t i = 0; i < shnum; ++i) {
    // Entries may be larger than the known fields: the step is shentsize, but only min_entry bytes
    // are read.
    auto sh = ReadAt(f, path, shoff + i * shentsize, min_entry);
    if (!sh) return Fail(sh.error());
    if (Word(*sh, 4, 4, big) != kNoteSection) continue;
    const std::uint64_t offset = is64 ? Word(*sh, 24, 8, big) : Word(*sh, 16, 4, big);
    const std::uint64_t size = is64 ? Word(*sh, 32, 8, big) : Word(*sh, 20, 4, big);
    // Written as a subtraction because offset + size could wrap around and look small.
    if (offset > file_size || size > file_size - offset) {
      return Fail(Errorf("elf: %s: section %d out of the file", path, i));
    }
    if (size > kMaxNoteBytes) return Fail(Errorf("elf: %s: note section %d too large", path, i));
    auto notes = ReadAt(f, path, offset, size);
    if (!notes) return Fail(notes.error());
    auto id = BuildIDFromNotes(*notes, static_cast<int>(i), big);
    // An error or a found id ends the search; only an empty result moves on to the next section.
    if (!id || !id->empty()) return id;
  }
  return Bytes();
}

Result<Bytes> LinkerBuildID() {
  const Result<std::string> self = os::ExecutablePath();
  if (!self) return Fail(self.error());
  return LinkerBuildIDOf(*self);
}

}  // namespace base::build
