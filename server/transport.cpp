/*
 * Reads newline-delimited input through LineReader, which keeps one buffer with a start offset.
 * Before each read it may wait in poll and call an idle callback, refills the buffer in 64 KiB
 * reads, and caps how much of a single line it buffers. writeLine sends a line to standard output
 * and turns any failed write into ClientGone. trimHorizontalSpace walks UTF-8 with ICU's macros to
 * strip tabs and space separators from both ends.
 */
#include "server/transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/files.h"

namespace nodrel::server {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;

void writeAll(int fd, std::string_view bytes) {
  if (!platform::writeFully(fd, bytes)) throw ClientGone("write failed");
}

bool isHorizontalSpace(UChar32 c) {
  // ICU's U8 macros give a negative value for a malformed sequence; the c >= 0 test treats it as
  // not a space, so trimming stops there.
  return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

}  // namespace

void LineReader::waitForInput() {
  // Without a callback, fill goes straight to a blocking read.
  if (!idle_) return;
  pollfd input{fd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&input, 1, static_cast<int>(idlePeriod_.count()));
    if (ready != 0) return;  // input, end of input or an error: read() tells which
    // A false return ends only this wait. The callback stays set, so the next fill polls with it
    // again.
    if (!idle_()) return;
  }
}

bool LineReader::fill() {
  if (eof_) return false;
  waitForInput();
  // Dropping the already-returned prefix before reading keeps the buffer from growing with old
  // lines.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, kReadChunk);
  } while (n < 0 && errno == EINTR);
  // Shrinks back to the bytes actually read; a read error is treated like end of input.
  buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n <= 0) eof_ = true;
  return n > 0;
}

std::optional<InputLine> LineReader::next() {
  InputLine line;
  std::size_t scanned = 0;  // bytes after start_ already searched for a line feed
  for (;;) {
    // The search resumes past the bytes already scanned, so a long line is not rescanned after
    // every fill.
    const std::size_t end = buffer_.find('\n', start_ + scanned);
    if (end != std::string::npos) {
      std::size_t stop = end;
      // A trailing CR is dropped only when it lies inside the line, so an empty line ending CR LF
      // gives "".
      if (!line.overlong && stop > start_ && buffer_[stop - 1] == '\r') --stop;
      if (!line.overlong) line.text.assign(buffer_, start_, stop - start_);
      start_ = end + 1;
      return line;
    }
    scanned = buffer_.size() - start_;
    // Past the limit, the line's head is kept and every later chunk is thrown away until a line
    // feed arrives. The next line then starts cleanly after that feed.
    if (scanned > maxLineBytes_) {
      // Keep only the head, to name the line in the log, and stop buffering the rest.
      if (!line.overlong) {
        line.overlong = true;
        line.text.assign(buffer_, start_, 1024);
      }
      buffer_.clear();
      start_ = 0;
      scanned = 0;
    }
    if (!fill()) {
      // At end of input with nothing buffered there is no line. An overlong line cut off by end of
      // input is still returned, marked overlong.
      if (start_ >= buffer_.size() && !line.overlong) return std::nullopt;
      if (!line.overlong) line.text.assign(buffer_, start_, std::string::npos);
      buffer_.clear();
      start_ = 0;
      return line;
    }
  }
}

void writeLine(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text);
  out.push_back('\n');
  writeAll(STDOUT_FILENO, out);
}

std::string trimHorizontalSpace(std::string_view text) {
  // ICU offsets are int32_t, so longer input comes back untrimmed.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!isHorizontalSpace(c)) break;
    begin = i;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // Bounding the backward walk at begin keeps it from stepping into the part already trimmed
    // from the front.
    U8_PREV(s, begin, i, c);
    if (!isHorizontalSpace(c)) break;
    end = i;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace nodrel::server
