/*
 * Supplies the hand-written man page sections as raw roff text: dashes escaped as \-, bold and
 * italic as \fB/\fI...\fR, paragraphs as .PP and tagged entries as .TP. ManPage adds their bodies
 * without escaping them. It puts the DESCRIPTION body as paragraphs after the generated
 * description, and each other section as its own .SH after COMMANDS. Its text is prose for readers
 * and sets no behaviour of the program.
 */
#include "commands/manual.h"

#include <string>

#include "sdk/mox/service_hosts.h"

namespace rz::commands {


namespace {

std::string Description() {
  // Filled text, so the line breaks here do not show in the page; only .PP starts a new paragraph.
  return "rirazo works with buckets and objects of the MOX object\\-storage service.\n"
         "\\fBmox cp\\fR copies files and folders to and from buckets and between them,\n"
         "\\fBmox sync\\fR keeps a folder and a bucket prefix (or two prefixes) in step,\n"
         "\\fBmox ls\\fR, \\fBmb\\fR, \\fBrb\\fR and \\fBrm\\fR list, make and remove buckets and objects, and\n"
         "\\fBmox gen_signed_url\\fR makes presigned download URLs.\n"
         "\\fBmoxapi\\fR reads and writes a bucket's ACL, lifecycle, logging and storage class;\n"
         "\\fBmoxprobe\\fR checks the way to the service with an upload or a download and a\n"
         "report of ping, route tracing and name look\\-up.\n"
         ".PP\n"
         "A MOX path is written \\fBmox:/\\fR\\fIBUCKET\\fR/\\fIKEY\\fR (or \\fBmox://\\fR...); a key ending in\n"
         "\"/\" names a prefix.\n"
         "Files above 32 MiB go up in parts and objects of 100 MiB and more come down in\n"
         "ranges; an interrupted transfer keeps a breakpoint record and the same command\n"
         "run again sends only the missing parts.\n"
         ".PP\n"
         "The keys, region and domain come from the configuration folder (see \\fBFILES\\fR),\n"
         "which \\fBrirazo \\-c\\fR fills by asking for each value.\n"
         "Help is laid out for the width of the terminal.\n";
}

std::string Files() {
  // The default Region and Domain are spliced in from the SDK constants, so the page shows
  // whatever values those constants hold.
  return ".TP\n"
         ".I ~/.go\\-zevcli/\n"
         "The configuration folder, made on the first run; \\fB\\-\\-conf\\-path\\fR \\fIDIR\\fR (or\n"
         "\\fB\\-c\\fR \\fIDIR\\fR when configuring) names another one.\n"
         ".TP\n"
         ".I ~/.go\\-zevcli/config\n"
         "Settings: the section [Defaults] with Domain, Region, AutoSwitchDomain,\n"
         "BreakpointFileExpiration, Https, MultiUploadThreadNum, SyncProcessingNum and\n"
         "MultiUploadPartSize, and a section [Domains \"\\fIREGION\\fR\"] with the Endpoint of\n"
         "each region. An empty or missing value takes the built\\-in default (Region\n"
         "\\fB" + std::string(sdk::mox::kDefaultRegion) + "\\fR, Domain \\fB" + std::string(sdk::mox::kDefaultDomain) +
         "\\fR). Written by \\fBrirazo \\-c\\fR.\n"
         ".TP\n"
         ".I ~/.go\\-zevcli/credentials\n"
         "The access key and the secret key (section [Defaults], Ak and Sk), readable by\n"
         "its owner only. Written by \\fBrirazo \\-c\\fR.\n"
         ".TP\n"
         ".I ~/.go\\-zevcli/bucket_endpoint_cache\n"
         "The endpoint learned for each bucket, so that later runs need not ask the\n"
         "service where a bucket lives.\n"
         ".TP\n"
         ".I ~/.go\\-zevcli/multiupload_infos/ak/\n"
         "Breakpoint records of interrupted large transfers, one file per source and\n"
         "destination; removed when the transfer completes, not used after\n"
         "BreakpointFileExpiration days.\n"
         ".TP\n"
         ".I rirazo.temp.*\n"
         "A ranged download in progress, beside its destination or in the folder given\n"
         "with \\fB\\-\\-download\\-tmp\\-path\\fR; renamed to the destination when complete.\n"
         ".TP\n"
         ".I moxprobe*.log\n"
         "The report of a \\fBmoxprobe\\fR run, in the current folder.\n";
}

std::string Environment() {
  // Each .TP entry takes the next line as its bold tag and the lines after it as the indented
  // text.
  return ".TP\n"
         ".B HOME\n"
         "The home folder that holds the configuration folder.\n"
         ".TP\n"
         ".B COLUMNS\n"
         "The width that help is laid out for, when it is a positive number; otherwise\n"
         "the terminal's width, or 80 columns when help does not go to a terminal.\n"
         "It changes nothing else: no setting is read from the environment.\n"
         ".TP\n"
         ".B PATH\n"
         "Where \\fBmoxprobe\\fR finds \\fBping\\fR, \\fBtraceroute\\fR and \\fBnslookup\\fR.\n"
         ".TP\n"
         ".B RIRAZO_RECORD_FLUSH_MS\n"
         "For tests: how often, in milliseconds (1 to 20000), a large transfer writes\n"
         "its breakpoint record; otherwise every 20 seconds.\n";
}

std::string ExitStatus() {
  // The bold status numbers are the tags; the text under each one is filled.
  return ".TP\n"
         ".B 0\n"
         "The command did everything it was asked to; also \\fB\\-\\-version\\fR, \\fB\\-\\-help\\fR and\n"
         "\\fB\\-c\\fR. \\fBmoxprobe\\fR ends with 0 whatever its check found: its report says.\n"
         ".TP\n"
         ".B 1\n"
         "Any failure: a command\\-line error (the usage follows on standard error), a\n"
         "configuration that cannot be loaded, a failed operation (an \"Error:\" line and a\n"
         "suggestion), or an interrupt. Commands on many objects (\\fBcp\\fR and \\fBrm\\fR of a\n"
         "prefix, \\fBsync\\fR) report each failed object, go on, and end with 1 after their\n"
         "count line.\n";
}

// what is written into the roff unescaped, so it must hold no backslash or leading dot; line is
// already roff.
struct Example {
  const char* what;
  const char* line;  // roff, dashes escaped
};

std::string Examples() {
  // One line may hold several commands separated by newlines, and each one stays on its own
  // printed line. \e prints a backslash, here the shell's line continuation.
  static constexpr Example kExamples[] = {
      {"Set the keys, region and domain:", "rirazo \\-c"},
      {"List the buckets, then the objects under a prefix:", "rirazo mox ls\nrirazo mox ls mox:/mybucket/photos/"},
      {"Make a bucket in region gz:", "rirazo mox mb mybucket \\-r gz"},
      {"Upload a file into a folder of the bucket, and a whole folder:",
       "rirazo mox cp ./photo.jpg mox:/mybucket/photos/\nrirazo mox cp \\-r ./site mox:/mybucket/site/"},
      {"Download an object into the current folder:", "rirazo mox cp mox:/mybucket/photos/photo.jpg ./"},
      {"Make the prefix hold what the folder holds, and nothing else:",
       "rirazo mox sync ./site mox:/mybucket/site/ \\-\\-delete"},
      {"A download URL valid for an hour:", "rirazo mox gen_signed_url mox:/mybucket/photos/photo.jpg \\-e 3600"},
      {"Check the way to the service with an upload:", "rirazo moxprobe upload \\-b mybucket"},
      {"Use another configuration folder for one command:", "rirazo \\-\\-conf\\-path ~/other mox ls"},
      {"Try it against a local emulator in the background, then stop the emulator:",
       "mox\\-emulator \\-\\-data /tmp/mox\\-data \\-\\-region bj=127.0.0.1:0 \\e\n"
       "    \\-\\-key AK:SK \\-\\-write\\-config ~/mox\\-local &\n"
       "rirazo \\-\\-conf\\-path ~/mox\\-local mox ls\n"
       "kill %1"},
  };
  std::string out;
  for (const auto& e : kExamples) {
    // .RS 4 indents the block by 4, .nf and .fi keep each example line as written, and .RE ends
    // the indent.
    out += std::string(".PP\n") + e.what + "\n.PP\n.RS 4\n.nf\n" + e.line + "\n.fi\n.RE\n";
  }
  return out;
}

}  // namespace

void AddManualSections(cli::Application& app) {
  // The title "DESCRIPTION" is the one that ManPage merges into its own DESCRIPTION section rather
  // than starting a new one.
  app.AddManSection("DESCRIPTION", Description());
  app.AddManSection("FILES", Files());
  app.AddManSection("ENVIRONMENT", Environment());
  app.AddManSection("EXIT STATUS", ExitStatus());
  app.AddManSection("EXAMPLES", Examples());
  // .BR sets the page name in bold and the section number in roman.
  app.AddManSection("SEE ALSO",
                    ".BR mox\\-emulator (1),\n.BR ping (8),\n.BR traceroute (1),\n.BR nslookup (1)\n");
}

}  // namespace rz::commands
