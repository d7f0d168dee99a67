#include "console_text.h"

#include <cstdint>
#include <iterator>

#include "platform.h"
#include "utf8.h"

namespace firstline {
namespace {

struct ShiftJisCode {
  char32_t character;
  std::uint16_t code;
};

// Every non-ASCII character of firstline's texts with its Shift_JIS code, in Unicode order.
constexpr ShiftJisCode kShiftJisCodes[] = {
    {U'※', 0x81A6},  {U'、', 0x8141}, {U'。', 0x8142}, {U'あ', 0x82A0}, {U'い', 0x82A2},
    {U'う', 0x82A4}, {U'え', 0x82A6}, {U'か', 0x82A9}, {U'が', 0x82AA}, {U'き', 0x82AB},
    {U'ぎ', 0x82AC}, {U'く', 0x82AD}, {U'け', 0x82AF}, {U'こ', 0x82B1}, {U'さ', 0x82B3},
    {U'し', 0x82B5}, {U'じ', 0x82B6}, {U'す', 0x82B7}, {U'ず', 0x82B8}, {U'せ', 0x82B9},
    {U'そ', 0x82BB}, {U'た', 0x82BD}, {U'だ', 0x82BE}, {U'っ', 0x82C1}, {U'つ', 0x82C2},
    {U'て', 0x82C4}, {U'で', 0x82C5}, {U'と', 0x82C6}, {U'ど', 0x82C7}, {U'な', 0x82C8},
    {U'に', 0x82C9}, {U'ね', 0x82CB}, {U'の', 0x82CC}, {U'は', 0x82CD}, {U'ば', 0x82CE},
    {U'ぱ', 0x82CF}, {U'へ', 0x82D6}, {U'ま', 0x82DC}, {U'み', 0x82DD}, {U'め', 0x82DF},
    {U'も', 0x82E0}, {U'よ', 0x82E6}, {U'ら', 0x82E7}, {U'り', 0x82E8}, {U'る', 0x82E9},
    {U'れ', 0x82EA}, {U'わ', 0x82ED}, {U'を', 0x82F0}, {U'ん', 0x82F1}, {U'ァ', 0x8340},
    {U'ア', 0x8341}, {U'ィ', 0x8342}, {U'イ', 0x8343}, {U'ウ', 0x8345}, {U'ェ', 0x8346},
    {U'エ', 0x8347}, {U'ォ', 0x8348}, {U'オ', 0x8349}, {U'ク', 0x834E}, {U'グ', 0x834F},
    {U'シ', 0x8356}, {U'ジ', 0x8357}, {U'ス', 0x8358}, {U'セ', 0x835A}, {U'ソ', 0x835C},
    {U'タ', 0x835E}, {U'ダ', 0x835F}, {U'ッ', 0x8362}, {U'テ', 0x8365}, {U'デ', 0x8366},
    {U'ト', 0x8367}, {U'バ', 0x836F}, {U'フ', 0x8374}, {U'プ', 0x8376}, {U'ム', 0x8380},
    {U'メ', 0x8381}, {U'モ', 0x8382}, {U'ュ', 0x8385}, {U'ラ', 0x8389}, {U'リ', 0x838A},
    {U'ル', 0x838B}, {U'ロ', 0x838D}, {U'ン', 0x8393}, {U'ー', 0x815B}, {U'不', 0x9573},
    {U'与', 0x975E}, {U'了', 0x97B9}, {U'他', 0x91BC}, {U'位', 0x88CA}, {U'体', 0x91CC},
    {U'使', 0x8E67}, {U'元', 0x8CB3}, {U'先', 0x90E6}, {U'入', 0x93FC}, {U'全', 0x9153},
    {U'内', 0x93E0}, {U'出', 0x8F6F}, {U'列', 0x97F1}, {U'削', 0x8DED}, {U'力', 0x97CD},
    {U'単', 0x9250}, {U'取', 0x8EE6}, {U'各', 0x8A65}, {U'同', 0x93AF}, {U'名', 0x96BC},
    {U'否', 0x94DB}, {U'告', 0x8D90}, {U'報', 0x95F1}, {U'変', 0x95CF}, {U'多', 0x91BD},
    {U'失', 0x8EB8}, {U'字', 0x8E9A}, {U'定', 0x92E8}, {U'容', 0x9765}, {U'専', 0x90EA},
    {U'尋', 0x9071}, {U'尾', 0x94F6}, {U'布', 0x957A}, {U'引', 0x88F8}, {U'拒', 0x8B91},
    {U'指', 0x8E77}, {U'換', 0x8AB7}, {U'敗', 0x9473}, {U'数', 0x9094}, {U'文', 0x95B6},
    {U'方', 0x95FB}, {U'既', 0x8AF9}, {U'明', 0x96BE}, {U'更', 0x8D58}, {U'書', 0x8F91},
    {U'末', 0x9696}, {U'検', 0x8C9F}, {U'標', 0x9557}, {U'次', 0x8E9F}, {U'正', 0x90B3},
    {U'残', 0x8E63}, {U'準', 0x8F80}, {U'版', 0x94C5}, {U'生', 0x90B6}, {U'用', 0x9770},
    {U'発', 0x94AD}, {U'直', 0x92BC}, {U'示', 0x8EA6}, {U'空', 0x8BF3}, {U'等', 0x9399},
    {U'答', 0x939A}, {U'索', 0x8DF5}, {U'終', 0x8F49}, {U'置', 0x9275}, {U'行', 0x8D73},
    {U'表', 0x955C}, {U'見', 0x8CA9}, {U'詳', 0x8FDA}, {U'説', 0x90E0}, {U'読', 0x93C7},
    {U'足', 0x91AB}, {U'込', 0x8D9E}, {U'違', 0x88E1}, {U'適', 0x934B}, {U'配', 0x947A},
    {U'開', 0x8A4A}, {U'間', 0x8AD4}, {U'除', 0x8F9C}, {U'頭', 0x93AA}, {U'（', 0x8169},
    {U'）', 0x816A}, {U'：', 0x8146},
};

// The position of `character` in the table, which is in Unicode order, or the table's size where
// it is not there. (std::lower_bound is constexpr only from C++20.)
constexpr std::size_t IndexOf(char32_t character) {
  constexpr std::size_t kCount = std::size(kShiftJisCodes);
  std::size_t low = 0;
  std::size_t high = kCount;
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (kShiftJisCodes[middle].character < character) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < kCount && kShiftJisCodes[low].character == character ? low : kCount;
}

// True when the table is in Unicode order, as the search needs.
constexpr bool TableInOrder() {
  for (std::size_t i = 1; i < std::size(kShiftJisCodes); ++i) {
    if (kShiftJisCodes[i - 1].character >= kShiftJisCodes[i].character) return false;
  }
  return true;
}

// True when every character of the table is used by a fixed text. Each text is decoded once and
// marks the characters it uses, which keeps the check within a compiler's steps of constant
// evaluation. (That every character of the texts is in the table, with the right code, the tests
// check against the C library's converter.)
constexpr bool EveryCharacterUsed() {
  constexpr std::size_t kCount = std::size(kShiftJisCodes);
  bool used[kCount] = {};
  std::size_t marked = 0;
  for (const FixedText& text : kAllTexts) {
    for (std::size_t pos = 0; pos < text.utf8.size();) {
      std::size_t index = IndexOf(DecodeUtf8(text.utf8, &pos));
      if (index == kCount || used[index]) continue;
      used[index] = true;
      ++marked;
    }
  }
  return marked == kCount;
}
static_assert(TableInOrder(), "kShiftJisCodes is out of Unicode order");
static_assert(EveryCharacterUsed(), "kShiftJisCodes holds a character no fixed text uses");

}  // namespace

// A byte that is not UTF-8 decodes to U+FFFD, which no entry of the table holds: it becomes "?".
std::string Utf8ToShiftJis(std::string_view utf8) {
  std::string result;
  result.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t character = DecodeUtf8(utf8, &pos);
    if (character < 0x80) {
      result.push_back(static_cast<char>(character));
      continue;
    }
    std::size_t index = IndexOf(character);
    if (index == std::size(kShiftJisCodes)) {
      result.push_back('?');
      continue;
    }
    result.push_back(static_cast<char>(kShiftJisCodes[index].code >> 8));
    result.push_back(static_cast<char>(kShiftJisCodes[index].code & 0xFF));
  }
  return result;
}

std::string ConsoleText(std::string_view utf8) {
  return platform::TextBytesAreUtf8() ? std::string(utf8) : Utf8ToShiftJis(utf8);
}

std::string FixedTextIn(TextForm form, std::string_view utf8) {
  return form == TextForm::kUnicode ? std::string(utf8) : ConsoleText(utf8);
}

namespace {

// Appends `byte` as a backslash and its three octal digits.
void AppendOctal(unsigned char byte, std::string* shown) {
  *shown += {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
             static_cast<char>('0' + (byte & 7))};
}

// Appends `code`, which is below U+10000, as \u and four uppercase hex digits.
void AppendUnicodeEscape(char32_t code, std::string* shown) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  *shown += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) shown->push_back(kDigits[(code >> shift) & 0xF]);
}

// Appends the single byte `byte` of a name: a C0 control or DEL escaped, a backslash doubled
// where `reading` says so, any other byte as it is.
void AppendByte(char byte, const NameReading& reading, std::string* shown) {
  auto value = static_cast<unsigned char>(byte);
  if (byte == '\n') {
    *shown += "\\n";
  } else if (byte == '\t') {
    *shown += "\\t";
  } else if (value < 0x20 || value == 0x7F) {
    AppendOctal(value, shown);
  } else if (byte == '\\' && reading.double_backslash) {
    *shown += "\\\\";
  } else {
    shown->push_back(byte);
  }
}

// True for the characters beyond ASCII that make a terminal move the cursor, end the line or
// reorder the text around them: the C1 controls (U+0080 to U+009F), the line and paragraph
// separators (U+2028, U+2029), and the bidirectional controls (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069).
constexpr bool MovesText(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Appends the UTF-8 name `name` as OnOneLine shows it: each character DecodeUtf8 reads is kept,
// escaped, or, where its bytes are not well-formed UTF-8, shown byte by byte in octal.
void AppendUtf8Name(std::string_view name, const NameReading& reading, std::string* shown) {
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t start = pos;
    char32_t code = DecodeUtf8(name, &pos);
    std::string_view bytes = name.substr(start, pos - start);
    if (!IsWellFormedUtf8(code, bytes.size())) {
      for (char byte : bytes) AppendOctal(static_cast<unsigned char>(byte), shown);
    } else if (code < 0x80) {
      AppendByte(bytes[0], reading, shown);
    } else if (MovesText(code)) {
      AppendUnicodeEscape(code, shown);
    } else {
      shown->append(bytes);
    }
  }
}

}  // namespace

std::string OnOneLine(std::string_view name, NameReading reading) {
  std::string shown;
  shown.reserve(name.size());
  if (reading.utf8) {
    AppendUtf8Name(name, reading, &shown);
  } else {
    for (char byte : name) AppendByte(byte, reading, &shown);
  }
  return shown;
}

// The name is read as UTF-8 where the text it goes out in is: on a Unicode console, where names
// are held in UTF-8, and where the locale's bytes are UTF-8.
std::string NameIn(TextForm form, std::string_view name) {
  NameReading reading;
  reading.utf8 = form == TextForm::kUnicode || platform::TextBytesAreUtf8();
  reading.double_backslash = platform::BackslashIsOrdinary();
  std::string shown = OnOneLine(name, reading);
  return form == TextForm::kUnicode ? shown : platform::NameAsTextBytes(shown);
}

std::string LocalText(const FixedText& text, TextForm form) {
  std::string loaded;
  if (text.resource_id != 0 && platform::LoadResourceText(text.resource_id, &loaded)) {
    return FixedTextIn(form, loaded);
  }
  return FixedTextIn(form, text.utf8);
}

}  // namespace firstline
