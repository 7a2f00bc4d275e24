// Code pages: text (UTF-8) to a code page's bytes and back, code page names, byte-order
// mark detection and the process's system ANSI code page.
//
// Code pages by number: 1200 UTF-16LE, 1201 UTF-16BE, 65001 UTF-8, 12000/12001 UTF-32,
// and 8-bit and multi-byte pages (1250-1258, 28591-28605, 20127, 932, 936, 949, 950,
// 20866, 51932, 50220, ...) through ICU converters.
//
// Code page 0 has two meanings that are kept apart: passed to ConvertW/ConvertA (and
// QvMaxCharSize, QvCodePageName) it means "the system ANSI code page"; returned by
// QvGetCodePage it means "no byte-order mark, unknown", which a reader then decides.
#pragma once

#include "Platform/rtl/System.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

class TStream;

/// Conversions between text and code pages. All members are thread-safe.
class TQvEncoding {
public:
  /// The text in the bytes of the code page (0 = the system ANSI code page). 65001
  /// returns the text unchanged; 1200/1201 give UTF-16 without a byte-order mark.
  /// A character the code page cannot represent becomes "?". Raises EEncodingError for
  /// a code page that is not supported (and for over 128 MiB of text in a page other
  /// than the UTF forms).
  [[nodiscard]] static RawByteString ConvertW(std::string_view Utf8Text, Cardinal CodePage);
  /// The bytes of the code page (0 = the system ANSI code page) as UTF-8 text. Invalid
  /// or unmapped sequences (an odd trailing byte of UTF-16 too) become U+FFFD; for 65001
  /// valid input is copied unchanged. Raises EEncodingError for an unsupported code page
  /// (and for over 128 MiB of bytes in a page other than the UTF forms).
  [[nodiscard]] static std::string ConvertA(std::string_view Bytes, Cardinal CodePage);
};

/// The code page of a charset name (IANA names and the usual aliases, ASCII case
/// ignored, surrounding blanks ignored): "utf-8" 65001, "utf-16"/"unicode" 1200,
/// "utf-16be" 1201, "iso-8859-1"/"latin1" 28591, "windows-1252" 1252, "us-ascii" 20127,
/// "shift_jis" 932, "cp1251"/"windows-1251" style numbered names, ... Raises EQvException
/// (uQvObjects, code 0) "Unknown codepage name \"<name>\"" for a name it does not know
/// (the empty name included).
[[nodiscard]] Cardinal QvCodePage(std::string_view Name);
/// The charset name of a code page (QvCodePageName).
[[nodiscard]] std::string QvCodePage(Cardinal CodePage);

/// The preferred charset name of a code page, lower case ("utf-8", "utf-16",
/// "windows-1252", "iso-8859-2", ...); 0 names the system ANSI code page. Raises
/// EEncodingError "Unknown codepage <n>" for a code page without a name.
[[nodiscard]] std::string QvCodePageName(Cardinal CodePage);

/// The code page of a byte-order mark at the start of the data: EF BB BF 65001,
/// FF FE 1200, FE FF 1201; 0 when there is none.
[[nodiscard]] Cardinal QvGetCodePage(const Byte* Data, std::size_t Size) noexcept;
[[nodiscard]] Cardinal QvGetCodePage(std::string_view Data) noexcept;
/// The code page of a byte-order mark at the stream's position (as above), leaving the
/// stream behind the mark, or where it was when there is none (0). The stream must be
/// able to seek back over the up to three bytes probed. Read and seek errors of the
/// stream pass through.
[[nodiscard]] Cardinal QvGetCodePage(TStream& Stream);
/// Length in bytes of the byte-order mark at the start of the data (0, 2 or 3).
[[nodiscard]] std::size_t QvBOMSize(const Byte* Data, std::size_t Size) noexcept;

/// Largest number of bytes one character takes in the code page: 1 for single-byte
/// pages, 2 for 1200/1201, 4 for 65001 and UTF-32, the converter's maximum for others.
/// 0 stands for the system ANSI code page. Raises EEncodingError for an unsupported page.
[[nodiscard]] int QvMaxCharSize(Cardinal CodePage);
/// Whether every character of the code page is one byte (QvMaxCharSize = 1).
[[nodiscard]] bool QvIsSingleByteCodePage(Cardinal CodePage);

/// The process's system ANSI code page (default 65001).
[[nodiscard]] Cardinal QvGetSystemCodePage() noexcept;
/// Sets the system ANSI code page; 0 restores the default 65001. Raises EEncodingError
/// for an unsupported code page.
void QvSetSystemCodePage(Cardinal CodePage);

}  // namespace qv
