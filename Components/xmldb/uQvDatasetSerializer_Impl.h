// What the dataset and ADO serializers share: number texts, the XML escapes and the JSON
// field object.
#pragma once

#include "Platform/db/DB.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/Variants.h"

#include <string>
#include <string_view>

namespace qv::detail {

void AppendInt(std::string& AOut, Int64 AValue);
/// Shortest text that reads back to the same double, with "."; non-finite values as
/// "null" (JSON) or "NaN", "INF", "-INF".
void AppendFloat(std::string& AOut, double AValue, bool ANonFiniteAsNull);
/// The same for a single.
void AppendSingle(std::string& AOut, float AValue, bool ANonFiniteAsNull);
/// UTF-8 text escaped for the XML formats; with AKeepNonASCII characters from U+007F are
/// copied as their UTF-8 bytes instead of becoming references.
void EscapeXML(std::string& AOut, std::string_view AText, bool AKeepNonASCII);
/// 8-bit text: bytes from 127 become references with the byte's value.
void EscapeXMLBytes(std::string& AOut, std::string_view ABytes);
/// JSON string text (no quotes) as QvStrToJSON gives it, with a copy path for plain text.
void AppendJSONText(std::string& AOut, std::string_view AText, std::string& AScratch);
/// The copy path: writes at most 2 * size bytes at AOut and answers the end, or nullptr
/// when the text needs QvStrToJSON (what was written then is garbage).
char* PutJSONTextPlain(char* AOut, std::string_view AText) noexcept;
/// Where a run's document starts in AStream when the stream can take back what a failed
/// run wrote (a memory stream, or a seekable file, written at its end): the writers then
/// write through and cut the stream back there on failure. -1 for any other stream, into
/// which a run hands its document only once it is complete.
Int64 RollbackStart(TStream* AStream);
/// Cuts AStream back to AStart (a failed run); errors of the stream are swallowed, the
/// run's own failure is what the caller reports.
void RollBack(TStream* AStream, Int64 AStart) noexcept;
/// The JSON field object of the field (templates by its data type) with the pieces given.
std::string JSONFieldObject(TField* AField, bool ARequired, bool AReadOnly, const Variant& AMin, const Variant& AMax,
                            std::string_view AOrigin);

}  // namespace qv::detail
