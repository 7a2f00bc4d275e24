// The format and xslt subcommands of qvxml.
#pragma once

namespace qv {

/// qvxml format [--compact] [FILE|-]: 0 done, 1 not readable or not loadable, 2 usage.
int FormatCommand(int Argc, char** Argv);
/// qvxml xslt STYLESHEET [FILE|-]: 0 done, 1 an input or the transformation failed,
/// 2 usage.
int XsltCommand(int Argc, char** Argv);

}  // namespace qv
