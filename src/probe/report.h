// The probe's report: the sections it writes to its log (basic information,
// result, network message, debug ids), those it also shows on the console
// (check detail, error detail, suggestion), and the suggestion texts chosen by
// result code. Texts are the user's; keep them character for character.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/errors.h"
#include "probe/types.h"
#include "util/error.h"

namespace rz::probe {

// "\n\n" + 25 "*" + " title " + 26 "*" + "\n".
std::string sectionHeader(std::string_view title);

// Log only: time, system and the command line with its keys masked.
void getBasicInfo();
void getBasicInfoOf(const std::vector<std::string>& commandLineWords);

// Log and console.
void printCheckDetail(const std::string& checkName, const objectDetail& detail);
// Log only.
void printCheckResult(const std::string& checkName, NetStatusCode status, const MoxProbeErrorCode& code);
// Log only; nothing for status 0.
void PrintNetStatus(NetStatusCode status);
// Nothing for CheckSuccess and ProbeNotCheck; with echo also on the console.
void PrintFailedDetail(const MoxProbeErrorCode& code, const Error& err, bool echo);
// Log only; nothing without a response.
void PrintDebugInfo(const std::optional<serviceResp>& response);
// Log and console.
void giveSuggestion(NetStatusCode status, const MoxProbeErrorCode& code, const Error& err);

// The probe's table, else the service table (with its AccessDenied rule), else
// a note that the code is unknown; always followed by the footer.
std::string probeSuggetions(const MoxProbeErrorCode& code, const Error& err);
const service::SuggestionTable& MoxProbesuggetions();

// The local time with fractions of a second, zone offset and zone name.
std::string probeTimeText();

}  // namespace rz::probe
