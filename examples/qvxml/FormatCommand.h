// The format and xslt subcommands of qvxml, and the failure report all subcommands share.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qv {

/// qvxml format [--compact] [FILE|-]: 0 done, 1 not readable or not loadable, 2 usage.
int FormatCommand(int Argc, char** Argv);
/// qvxml xslt STYLESHEET [FILE|-]: 0 done, 1 an input or the transformation failed,
/// 2 usage.
int XsltCommand(int Argc, char** Argv);

/// The message on one line (a line break, CR LF or single, becomes a blank).
std::string OneLine(std::string_view AText);
/// Writes "qvxml: " and the message on one line to the error output, after what the
/// standard output holds; answers 1, the exit code of a failed command.
int ReportFailure(const std::exception& AError);

}  // namespace qv
