// Fuzzes the key decoder with arbitrary terminal input. Besides crashes and
// hangs it checks that every byte is accounted for, that the keys do not
// depend on how the bytes were split into reads, that nothing is pending
// after the timeout, and that every keystroke is well formed.
//
// Input: one byte of options (UTF-8, kitty protocol, cursor report
// expected), one byte that seeds the read sizes, then the bytes read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

using boral::Key;
using boral::KeyDecoder;
using boral::Keystroke;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "key decoder invariant broken: %s\n", what);
  std::abort();
}

bool WellFormed(const Keystroke& key) {
  if ((key.mods & ~(boral::kShift | boral::kAlt | boral::kCtrl)) != 0) {
    return false;
  }
  switch (key.key) {
    case Key::kChar:
      return key.code != 0;
    case Key::kFunction:
      return key.code >= 1 && key.code <= 12;
    case Key::kModifier:
      return key.code <= boral::kNumLockKey;
    default:
      return key.code == 0 && key.key <= Key::kUnknown;
  }
}

struct Options {
  bool utf8;
  bool kitty;
  bool expect_cursor_report;
};

KeyDecoder MakeDecoder(const Options& options) {
  KeyDecoder decoder(options.utf8);
  decoder.UseKittyProtocol(options.kitty);
  decoder.ExpectCursorReport(options.expect_cursor_report);
  return decoder;
}

// Read sizes of 1 to 8 bytes from a small generator.
class ReadSizes {
 public:
  explicit ReadSizes(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return 1 + (state_ >> 16) % 8;
  }
  bool Coin() { return (Next() & 1) != 0; }

 private:
  std::uint32_t state_;
};

// After a timeout the decoder starts clean: a CR is one Enter.
void CheckClean(KeyDecoder& decoder) {
  Check(!decoder.Pending(), "pending after the timeout");
  std::vector<Keystroke> keys;
  decoder.Feed("\r", keys);
  Check(keys.size() == 1 && keys[0] == boral::CharKey(13),
        "not clean after the timeout");
}

std::vector<std::string> ReplyBytes(const std::vector<boral::Reply>& replies) {
  std::vector<std::string> bytes;
  for (const boral::Reply& reply : replies) bytes.push_back(reply.bytes);
  return bytes;
}

struct Decoded {
  std::vector<Keystroke> keys;
  std::vector<std::string> replies;
};

// All the bytes in one read.
Decoded DecodeWhole(const Options& options, std::string_view input) {
  KeyDecoder decoder = MakeDecoder(options);
  Decoded decoded;
  decoder.Feed(input, decoded.keys);
  decoder.Timeout(decoded.keys);
  Check(decoder.ConsumedBytes() == input.size(), "bytes not accounted for");
  Check(decoded.keys.size() <= input.size(), "more keys than bytes");
  for (const Keystroke& key : decoded.keys) {
    Check(WellFormed(key), "malformed keystroke");
  }
  decoded.replies = ReplyBytes(decoder.TakeReplies());
  std::size_t reply_bytes = 0;
  for (const std::string& reply : decoded.replies) reply_bytes += reply.size();
  Check(reply_bytes <= input.size(), "replies longer than the input");
  CheckClean(decoder);
  return decoded;
}

// Reads of random sizes, with no timeout between them.
Decoded DecodeSplit(const Options& options, std::string_view input,
                    ReadSizes& sizes) {
  KeyDecoder decoder = MakeDecoder(options);
  Decoded decoded;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t n = std::min(sizes.Next(), input.size() - pos);
    decoder.Feed(input.substr(pos, n), decoded.keys);
    pos += n;
    Check(decoder.ConsumedBytes() <= pos, "consumed more than was fed");
    Check(decoder.ConsumedBytes() == pos || decoder.Pending(),
          "bytes left behind without waiting for more");
  }
  decoder.Timeout(decoded.keys);
  decoded.replies = ReplyBytes(decoder.TakeReplies());
  return decoded;
}

// Timeouts between reads: the keys differ, the accounting must not.
void DecodeWithTimeouts(const Options& options, std::string_view input,
                        ReadSizes& sizes) {
  KeyDecoder decoder = MakeDecoder(options);
  std::vector<Keystroke> keys;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t n = std::min(sizes.Next(), input.size() - pos);
    decoder.Feed(input.substr(pos, n), keys);
    pos += n;
    if (sizes.Coin()) {
      decoder.Timeout(keys);
      Check(!decoder.Pending(), "pending after the timeout");
      Check(decoder.ConsumedBytes() == pos, "bytes not accounted for");
    }
  }
  decoder.Timeout(keys);
  for (const Keystroke& key : keys)
    Check(WellFormed(key), "malformed keystroke");
  CheckClean(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const Options options{(data[0] & 1) != 0, (data[0] & 2) != 0,
                        (data[0] & 4) != 0};
  const std::string_view input(reinterpret_cast<const char*>(data + 2),
                               size - 2);
  ReadSizes sizes(data[1]);
  const Decoded whole = DecodeWhole(options, input);
  const Decoded split = DecodeSplit(options, input, sizes);
  Check(split.keys == whole.keys, "keys depend on how the reads were split");
  Check(split.replies == whole.replies,
        "replies depend on how the reads were split");
  DecodeWithTimeouts(options, input, sizes);
  return 0;
}
