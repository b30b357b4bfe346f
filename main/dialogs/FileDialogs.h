// The open and save panels for the host's dictionary and personal corrections
// files. The bridge never touches the file: it answers the path the user chose.
#pragma once

#include <string_view>

#include "Options.h"
#include "wire/Json.h"

namespace bridge {

// A modal panel needs a process that serves one request: in line mode the
// host would wait on it with every other request.
inline constexpr std::string_view oneShotOnlyMessage = "File dialogs require a one-shot helper";

// "dictionary_import" and "corrections_import": an open panel for one file
// (no directories). The corrections variant applies when "action" is the text
// "corrections_import"; otherwise the dictionary variant:
//   dictionary:  "导入 Lyr 词典 / Import dictionary", plain text and JSON;
//   corrections: "导入个人纠错 / Import personal corrections", JSON only.
// Answers {"path": the chosen path} when the user confirmed and the panel
// gives a path; {"cancelled": true} otherwise; {"error": oneShotOnlyMessage}
// in line mode, before any panel exists.
Json handleImport(const Json& request, const Options& options);

// "dictionary_export" and "corrections_export": a save panel with a proposed
// name. The corrections variant applies when "action" is the text
// "corrections_export"; otherwise the dictionary variant:
//   dictionary:  "导出 Lyr 词典 / Export dictionary", JSON and plain text,
//                "Lyr-dictionary.json";
//   corrections: "导出个人纠错 / Export personal corrections", JSON only,
//                "Lyr-Personal-Corrections.json".
// Answers as handleImport does; whether the file exists is not asked.
Json handleExport(const Json& request, const Options& options);

}  // namespace bridge
