#include "console/terminal/encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

struct EncodingState {
  iconv_t to_console = reinterpret_cast<iconv_t>(-1);
  iconv_t from_console = reinterpret_cast<iconv_t>(-1);
  // For a UTF-8 console: what iconv makes of each code page 866 byte on its
  // own, asked once at opening. UTF-8 has no shift state, so a text converts
  // byte by byte to the same result, which spares iconv's per-call cost on
  // long listings.
  bool by_byte = false;
  ByteForm bytes;
  // The program's own UTF-8 texts straight to the console, and the console's
  // characters one at a time to their Unicode codes.
  iconv_t from_utf8 = reinterpret_cast<iconv_t>(-1);
  iconv_t to_codes = reinterpret_cast<iconv_t>(-1);
  ~EncodingState() {
    for (iconv_t cd : {to_console, from_console, from_utf8, to_codes})
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

namespace {

const char* const STORED = "CP866";

enum class Bad { SKIP_AS_QUESTION_MARK, SKIP_UTF8_CHARACTER, REFUSE, REFUSE_BUT_CUT_END };

// Runs iconv over the whole input. With SKIP_AS_QUESTION_MARK a byte that
// cannot be converted becomes '?'; with SKIP_UTF8_CHARACTER (for UTF-8
// input) the whole character does, or '"' for a quotation mark « or »;
// with REFUSE the conversion fails; with
// REFUSE_BUT_CUT_END it fails too, but an incomplete character at the very
// end of the input is left out.
bool convert(iconv_t cd, std::string_view in, std::string& out, Bad bad) {
  out.clear();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[16384];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EINVAL && bad == Bad::REFUSE_BUT_CUT_END) break;
    const bool skips = bad == Bad::SKIP_AS_QUESTION_MARK || bad == Bad::SKIP_UTF8_CHARACTER;
    if (!skips) return false;
    // EILSEQ or EINVAL (an incomplete sequence at the end): skip one byte,
    // or one UTF-8 character.
    size_t skip = 1;
    if (bad == Bad::SKIP_UTF8_CHARACTER) {
      std::string_view rest(src, src_left);
      out.push_back(rest.starts_with("«") || rest.starts_with("»") ? '"' : '?');
      while (skip < src_left && (static_cast<unsigned char>(src[skip]) & 0xc0) == 0x80) ++skip;
    } else {
      out.push_back('?');
    }
    src += skip;
    src_left -= skip;
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1) &&
      bad != Bad::SKIP_AS_QUESTION_MARK && bad != Bad::SKIP_UTF8_CHARACTER)
    return false;
  out.append(buf, static_cast<size_t>(dst - buf));
  return true;
}

bool is_ascii_name(const std::string& codeset) {
  return codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
         codeset == "US-ASCII";
}

}  // namespace

std::string locale_codeset() {
  const char* name = nl_langinfo(CODESET);
  return name == nullptr ? "" : name;
}

bool open_encoding(const std::string& codeset, Encoding& encoding) {
  std::string name = is_ascii_name(codeset) ? "UTF-8" : codeset;
  auto state = std::make_shared<EncodingState>();
  state->to_console = iconv_open(name.c_str(), STORED);
  state->from_console = iconv_open(STORED, name.c_str());
  state->from_utf8 = iconv_open(name.c_str(), "UTF-8");
  state->to_codes = iconv_open("UTF-32LE", name.c_str());
  for (iconv_t cd : {state->to_console, state->from_console, state->from_utf8, state->to_codes})
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  encoding.codeset = name;
  encoding.utf8 = name == "UTF-8" || name == "utf8" || name == "UTF8" || name == "utf-8";
  if (encoding.utf8) {
    state->by_byte = true;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      std::string one;
      convert(state->to_console, std::string_view(&in, 1), one, Bad::SKIP_AS_QUESTION_MARK);
      if (one.empty() || one.size() > 4 || (b < 0x80 && one != std::string_view(&in, 1))) {
        state->by_byte = false;
        break;
      }
      state->bytes.length[b] = static_cast<unsigned char>(one.size());
      std::memcpy(state->bytes.text[b], one.data(), one.size());
    }
  }
  encoding.state = state;
  return true;
}

void append_to_console(const Encoding& encoding, std::string_view cp866_text, std::string& out) {
  const EncodingState& state = *encoding.state;
  if (!state.by_byte) {
    std::string converted;
    convert(state.to_console, cp866_text, converted, Bad::SKIP_AS_QUESTION_MARK);
    out += converted;
    return;
  }
  const size_t at = out.size();
  out.resize(at + cp866_text.size() * 4);
  char* p = out.data() + at;
  for (char c : cp866_text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      *p++ = c;
    } else {
      std::memcpy(p, state.bytes.text[b], 4);
      p += state.bytes.length[b];
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

const ByteForm* byte_form(const Encoding& encoding) {
  return encoding.state->by_byte ? &encoding.state->bytes : nullptr;
}

std::string to_console(const Encoding& encoding, std::string_view cp866_text) {
  std::string out;
  append_to_console(encoding, cp866_text, out);
  return out;
}

bool from_console(const Encoding& encoding, std::string_view text, std::string& cp866_text) {
  return convert(encoding.state->from_console, text, cp866_text, Bad::REFUSE);
}

bool from_console_start(const Encoding& encoding, std::string_view text, std::string& cp866_text) {
  return convert(encoding.state->from_console, text, cp866_text, Bad::REFUSE_BUT_CUT_END);
}

std::string program_text(const Encoding& encoding, std::string_view utf8) {
  std::string out;
  convert(encoding.state->from_utf8, utf8, out, Bad::SKIP_UTF8_CHARACTER);
  return out;
}

NextCharacter next_character(const Encoding& encoding, std::string_view text, size_t& length,
                             uint32_t& code) {
  iconv_t cd = encoding.state->to_codes;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Room for one code only: iconv converts one character and stops.
  unsigned char four[4] = {};
  char* src = const_cast<char*>(text.data());
  size_t src_left = text.size();
  char* dst = reinterpret_cast<char*>(four);
  size_t dst_left = sizeof four;
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  length = text.size() - src_left;
  if (dst_left == 0) {
    code = four[0] | four[1] << 8 | four[2] << 16 | static_cast<uint32_t>(four[3]) << 24;
    return NextCharacter::WHOLE;
  }
  length = 1;
  code = static_cast<unsigned char>(text[0]);
  return rc == static_cast<size_t>(-1) && errno == EINVAL ? NextCharacter::CUT_SHORT
                                                          : NextCharacter::INVALID;
}

// Each converter is opened once for the run and reset by convert at every
// use: it holds nothing of one text into the next, nor anything of the shop.
std::string cp866(std::string_view utf8) {
  static const iconv_t cd = iconv_open(STORED, "UTF-8");
  std::string out;
  convert(cd, utf8, out, Bad::SKIP_AS_QUESTION_MARK);
  return out;
}

std::string utf8_of_cp866(std::string_view cp866_text) {
  static const iconv_t cd = iconv_open("UTF-8", STORED);
  std::string out;
  convert(cd, cp866_text, out, Bad::SKIP_AS_QUESTION_MARK);
  return out;
}


