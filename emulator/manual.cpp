/*
 * Produces the roff source of the mox-emulator(1) page. The synopsis is cut from the usage text,
 * the options come from the OptionHelps list, and the other sections are fixed strings. Free text
 * goes through Roff so that backslashes, dashes and a leading dot print literally, while the fixed
 * section strings are already roff and are appended as they are. ManPage joins the sections in a
 * fixed order, and OptionHelps is also available on its own, from one list built on first use.
 */
#include "manual.h"

#include "args.h"

namespace emu {

namespace {

// Plain text for roff: backslashes and dashes escaped, no line taken for a request.
std::string Roff(const std::string& text) {
  std::string out;
  // A backslash becomes \e, roff's printable backslash, and each '-' becomes \-, so "--data"
  // renders as real minus signs rather than hyphens.
  for (char ch : text) {
    if (ch == '\\') {
      out += "\\e";
    } else if (ch == '-') {
      out += "\\-";
    } else {
      out += ch;
    }
  }
  // A line starting with '.' or an apostrophe would be read as a request, so a zero-width \& is
  // put in front. Only the start of the whole text is checked.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The usage without its "usage: mox-emulator" and its line breaks.
std::string SynopsisArguments() {
  std::string text = kUsage;
  const std::string lead = "usage: mox-emulator";
  // The lead is dropped only when the usage starts with it exactly; otherwise the whole text is
  // kept.
  if (text.starts_with(lead)) text = text.substr(lead.size());
  std::string out;
  bool blank = false;
  // Runs of spaces and newlines collapse to one space, with none kept at either end: "  [--a]\n
  // [--b]\n" gives "[--a] [--b]".
  for (char ch : text) {
    if (ch == ' ' || ch == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

// This text is already roff-escaped and contains requests such as .PP, so ManPage appends it
// without passing it through Roff, as it does the two strings below.
constexpr const char* kDescription =
    "mox\\-emulator is a local object\\-storage service that speaks the MOX API as\n"
    "\\fBrirazo\\fR(1) uses it, for trying rirazo out and for tests, on this machine.\n"
    "It keeps buckets and objects in the \\fB\\-\\-data\\fR folder, serves one endpoint\n"
    "per region, and checks the zev\\-auth\\-v1 signature of every request against\n"
    "the keys given with \\fB\\-\\-key\\fR; requests without a signature may only read\n"
    "public buckets.\n"
    ".PP\n"
    "When every endpoint listens it prints one line each,\n"
    "\\fBmox\\-emulator: region\\fR \\fINAME\\fR \\fBon http://\\fR\\fIHOST\\fR:\\fIPORT\\fR (and the same for\n"
    "\\fBadmin\\fR), and serves until SIGINT or SIGTERM: it then stops accepting, closes\n"
    "idle connections and gives requests in progress two seconds to finish.\n"
    "So Ctrl+C stops it in the foreground; started in the background with \\fB&\\fR,\n"
    "\\fBkill %1\\fR (its job number, which \\fBjobs\\fR lists) or \\fBkill $!\\fR right after\n"
    "starting it stops it, as \\fBkill\\fR \\fIPID\\fR does from anywhere.\n"
    "The admin endpoint has no request that stops it.\n"
    "\\fBlocalhost\\fR is bound as 127.0.0.1.\n";

constexpr const char* kExitStatus =
    ".TP\n.B 0\nStopped by SIGINT or SIGTERM, or \\fB\\-\\-help\\fR.\n"
    ".TP\n.B 1\nThe data folder or an endpoint could not be opened.\n"
    ".TP\n.B 2\nA bad command line: a message and the usage on standard error.\n";

constexpr const char* kExample =
    ".PP\n"
    "Serve region bj on port 9000 of this machine for the key pair AK/SK:\n"
    ".PP\n.RS 4\n.nf\n"
    "mox\\-emulator \\-\\-data ~/mox\\-data \\-\\-region bj=127.0.0.1:9000 \\-\\-key AK:SK\n"
    ".fi\n.RE\n"
    ".PP\n"
    "Then point rirazo at it: add \\fB\\-\\-write\\-config ~/mox\\-local\\fR to the line above and run\n"
    ".PP\n.RS 4\n.nf\n"
    "rirazo \\-\\-conf\\-path ~/mox\\-local mox mb mox:/first\n"
    ".fi\n.RE\n"
    ".PP\n"
    "Run it in the background of the shell for a while, then stop it:\n"
    ".PP\n.RS 4\n.nf\n"
    "mox\\-emulator \\-\\-data ~/mox\\-data \\-\\-region bj=127.0.0.1:0 \\e\n"
    "    \\-\\-key AK:SK \\-\\-write\\-config ~/mox\\-local &\n"
    "rirazo \\-\\-conf\\-path ~/mox\\-local mox ls\n"
    "kill %1\n"
    ".fi\n.RE\n";

// Where the install puts the README: below the prefix unless configured as a
// whole path.
std::string ReadmeEntry() {
  const std::string path = RZ_EMULATOR_README;
  const std::string what = "Everything the emulator does and refuses, and its admin endpoint.\n";
  // An absolute path is shown as it stands. A relative one is shown under PREFIX, followed by a
  // note on what PREFIX is.
  if (path.starts_with('/')) return ".TP\n.I " + Roff(path) + "\n" + what;
  return ".TP\n.I PREFIX/" + Roff(path) + "\n" + what +
         "\\fIPREFIX\\fP is the folder the programs were installed below, the one that\n"
         "holds bin/mox\\-emulator: /usr for the Debian package, /usr/local by default.\n";
}

}  // namespace

const std::vector<OptionHelp>& OptionHelps() {
  // The list is built once on the first call and returned by reference. Its order is the order of
  // the OPTIONS section.
  static const std::vector<OptionHelp> helps{
      {"--data DIR", "The folder that holds the buckets and objects; made when missing. Required."},
      {"--region NAME=HOST:PORT",
       "Serve the region NAME on HOST:PORT; PORT 0 picks a free port. Repeatable, one endpoint per region; at "
       "least one is required. A bucket lives in the region whose endpoint made it."},
      {"--key AK:SK", "Accept signatures made with the access key AK and the secret key SK. Repeatable."},
      {"--admin HOST:PORT",
       "Serve the admin endpoint (fault rules, request log, seeding) on a loopback address."},
      {"--threads N", "Requests served at once per endpoint, from 32 to 4096; default 128."},
      {"--header-timeout SECONDS",
       "Time a request has for its header block from its first byte, from 1 to 600 seconds; default 5."},
      {"--write-config DIR",
       "Once every endpoint listens, write DIR/config and DIR/credentials: a rirazo configuration folder for the "
       "regions served (their real ports) and the first --key, ready for rirazo --conf-path DIR. A folder holding a "
       "configuration that the emulator did not write is refused."},
      {"--help", "Print the usage and exit."},
  };
  return helps;
}

std::string ManPage() {
  // .ad l sets left-aligned text and .nh turns hyphenation off, so option names are neither split
  // nor stretched.
  std::string out = ".TH \"mox-emulator\" 1 \"\" \"\" \"mox-emulator\"\n.ad l\n.nh\n";
  out += ".SH \"NAME\"\nmox\\-emulator \\- a local MOX\\-compatible object\\-storage service\n";
  // The synopsis goes through Roff, so its dashes and any leading dot are escaped like the option
  // text.
  out += ".SH \"SYNOPSIS\"\n.B mox\\-emulator\n" + Roff(SynopsisArguments()) + "\n";
  out += ".SH \"DESCRIPTION\"\n" + std::string(kDescription);
  out += ".SH \"OPTIONS\"\n";
  // Each option becomes a .TP tagged paragraph, with the option in bold and its meaning indented
  // below it.
  for (const auto& h : OptionHelps()) out += ".TP\n\\fB" + Roff(h.option) + "\\fR\n" + Roff(h.meaning) + "\n";
  out += ".SH \"EXIT STATUS\"\n" + std::string(kExitStatus);
  out += ".SH \"EXAMPLES\"\n" + std::string(kExample);
  out += ".SH \"FILES\"\n" + ReadmeEntry();
  // .BR alternates bold and roman, printing "rirazo(1)" with only the name in bold.
  out += ".SH \"SEE ALSO\"\n.BR rirazo (1)\n";
  return out;
}

}  // namespace emu
