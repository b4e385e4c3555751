// A small application shaped like the real one (global flags, a family with
// subcommands, aliases, a hidden command) that records what its pre-actions and
// actions did, for the parser tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"

namespace rz::cli::test {

struct Outcome {
  std::string selected;  // the command path Parse returned
  std::string error;     // the error message Parse returned
  int exit = -1;         // the status Terminate was asked for, -1 if none
};

class Tool {
 public:
  Tool() {
    app.SetOutput(out, err);
    app.AddFlag("conf", "Configure a folder.").Short('c').OptionalValue().Default("").Action(Log("conf")).String(&conf);
    app.AddFlag("path", "Folder path.").String(&conf);
    app.AddFlag("verbose", "Talk more.").Short('v').Action(Log("verbose")).Bool(&verbose);

    Command& fam = app.AddCommand("fam", "Family of commands.").PreAction(Log("pre fam"));
    Command& list = fam.AddCommand("list", "List things.").Alias("ls").Action(Log("list"));
    // Offers places under "root:" only, and one per flag given before, so a
    // case can see what the completer was told.
    list.AddArg("PATH", "Where to list.").Default("root:/").Complete([](const CompletionRequest& r) {
      std::vector<std::string> out;
      if (!r.typed.starts_with("root:")) return out;
      out = {"root:/one/", "root:/two", "root:/my file", "other:/x"};
      for (const auto& [flag, value] : r.flag_values) out.push_back("root:/" + flag + "=" + value);
      return out;
    }).String(&path);
    list.AddFlag("recursive", "Go down.").Short('r').Bool(&recursive);
    list.AddFlag("color", "Colour the output.").Default("true").Bool(&color);
    list.AddFlag("tag", "Only these tags.").Strings(&tags);
    list.AddFlag("count", "How many.").Alias("number").Int(&count);
    list.AddFlag("side", "Which side.").Short('s').Values({"north", "south"}).String(&side);
    Command& make = fam.AddCommand("make", "Make a thing.").Action(Log("make"));
    make.AddArg("NAME", "Its name.").Required().String(&name);
    make.AddFlag("region", "Where.").Short('r').String(&region);
    make.AddFlag("owner", "Who owns it.").Required().String(&owner);
    fam.AddCommand("secret", "Not shown.").Hidden().Action(Log("secret"));
  }

  Outcome Run(const std::vector<std::string>& args) {
    Outcome o;
    try {
      auto r = app.Parse(args);
      if (r) {
        o.selected = *r;
      } else {
        o.error = r.error().message();
      }
    } catch (const ExitRequest& e) {
      o.exit = e.status;
    }
    return o;
  }

  // Every bound field in one line, so a case can check them all at once.
  std::string Fields() const {
    std::string t;
    for (const auto& s : tags) t += (t.empty() ? "" : ",") + s;
    return "conf=" + conf + " verbose=" + std::to_string(verbose) + " path=" + path +
           " recursive=" + std::to_string(recursive) + " color=" + std::to_string(color) + " tags=" + t +
           " count=" + std::to_string(count) + " name=" + name + " region=" + region + " owner=" + owner;
  }

  std::string LogText() const {
    std::string t;
    for (const auto& s : log) t += (t.empty() ? "" : ";") + s;
    return t;
  }

  Application app{"tool", "A tool for tests."};
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> log;
  std::string conf, path, name, region, owner, side;
  bool verbose = false, recursive = false, color = false;
  std::vector<std::string> tags;
  int64_t count = 0;

 private:
  ActionFn Log(std::string what) {
    return [this, what](ParseContext&) -> rz::Error {
      log.push_back(what);
      return {};
    };
  }
};

}  // namespace rz::cli::test
