// The sequence tester's hands inside Corvane's own code:
//
//   seqtool dump TABLE
//       prints the table as the engine reads it, in the form of
//       tests/oracle/dump.py, so that the two readings can be compared.
//   seqtool edit HOME AREA N KEY...
//       opens directory N of AREA in the listing editor on the memory
//       screen and feeds it the keys, as the operator would type them.
//
// Keys: a single character is that key; ENTER ESC UP DOWN LEFT RIGHT HOME
// END PGUP PGDN INS DEL F2 F5 F6 CTRLY SPACE are the named keys; "=TEXT" types
// TEXT; "!COMMAND" runs COMMAND with /bin/sh when the editor asks for that
// key (the world acting while the operator edits).
//
// Exit status of edit: 0 when the editor ran out of the keys by leaving,
// 3 when it asked for a key after the last one (the script did not fit
// the screens; the working copy is then discarded), 1 on an error.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelbase/database.h"
#include "kelbase/engine.h"
#include "kelbase/errors.h"
#include "kelbase/home.h"
#include "kelio/keys.h"
#include "kelio/memscreen.h"
#include "kelio/screen.h"
#include "library/config.h"
#include "library/filedir.h"
#include "shell/mainrun.h"

namespace {

int Dump(const std::string& path)
{
    Database db(path);
    db.OpenReadOnly();
    const auto& fields = db.Handle()->Fields();
    std::printf("count=%ld fields=", db.RecCount());
    for (std::size_t i = 0; i < fields.size(); ++i)
        std::printf("%s%s:%c:%d:%d", i ? "," : "", fields[i].name.c_str(), fields[i].type, fields[i].length,
                    fields[i].decimals);
    std::printf("\n");
    for (db.Top(); !db.Eof(); db.Skip(1)) {
        std::string line = db.IsDeleted() ? "*" : " ";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            DataField& f = db.Field(fields[i].name);
            // Stored bytes, as the oracle shows them: dates as YYYYMMDD,
            // numbers without their padding, characters without trailing blanks.
            std::string value(f.RawText(), static_cast<std::size_t>(fields[i].length));
            const auto last = value.find_last_not_of(' ');
            value.erase(last == std::string::npos ? 0 : last + 1);
            if (fields[i].type != 'C') value.erase(0, value.find_first_not_of(' '));
            if (fields[i].type == 'N' && !value.empty()) value = std::to_string(std::atol(value.c_str()));
            line += (i ? "|" : "") + value;
        }
        std::printf("%s\n", line.c_str());
    }
    db.Close();
    return 0;
}

// A keyboard that runs the script's commands when it comes to them.
class WorldKeyboard : public ScriptedKeyboard {
public:
    int GetKey(int mode = 0) override
    {
        RunCommands();
        return ScriptedKeyboard::GetKey(mode);
    }
    int PeekKey() override
    {
        RunCommands();
        return ScriptedKeyboard::PeekKey();
    }
    // Runs `command` when `left` keys of the script are still to come.
    void Command(std::size_t left, std::string command) { commands_[left].push_back(std::move(command)); }

private:
    void RunCommands()
    {
        auto at = commands_.find(Pending());
        if (at == commands_.end()) return;
        const auto commands = at->second;
        commands_.erase(at);
        for (const std::string& c : commands) {
            if (std::system(c.c_str()) != 0) std::fprintf(stderr, "seqtool: command failed: %s\n", c.c_str());
        }
    }
    // Commands keyed by the number of keys left when they are due.
    std::map<std::size_t, std::vector<std::string>> commands_;
};

int Edit(int argc, char** argv)
{
    EnterHomeDirectory(argv[0], std::string(argv[2]));
    const std::string area = argv[3];
    const long number = std::atol(argv[4]);
    static const std::map<std::string, int> named = {
        {"ENTER", kKeyEnter}, {"ESC", kKeyEsc},   {"UP", kKeyUp},     {"DOWN", kKeyDown},   {"LEFT", kKeyLeft},
        {"RIGHT", kKeyRight}, {"HOME", kKeyHome}, {"END", kKeyEnd},   {"PGUP", kKeyPgUp},   {"PGDN", kKeyPgDn},
        {"DEL", kKeyDel},     {"F2", kKeyF2},     {"F5", kKeyF5},     {"F6", kKeyF6},       {"CTRLY", kKeyCtrlY},
        {"SPACE", kKeySpace}, {"INS", kKeyIns}};
    auto keys = std::make_unique<WorldKeyboard>();
    WorldKeyboard& script = *keys;
    std::vector<std::string> tokens(argv + 5, argv + argc);
    std::vector<int> codes;
    std::vector<std::pair<std::size_t, std::string>> commands;
    for (const std::string& t : tokens) {
        if (t.size() > 1 && t[0] == '!') {
            commands.emplace_back(codes.size(), t.substr(1));
        } else if (t.size() > 1 && t[0] == '=') {
            for (char c : t.substr(1)) codes.push_back(static_cast<unsigned char>(c));
        } else if (t.size() == 1) {
            codes.push_back(static_cast<unsigned char>(t[0]));
        } else if (named.count(t) != 0) {
            codes.push_back(named.at(t));
        } else {
            std::fprintf(stderr, "seqtool: unknown key %s\n", t.c_str());
            return 2;
        }
    }
    for (int c : codes) script.Feed(c);
    for (const auto& [before, command] : commands) script.Command(codes.size() - before, command);
    InstallScreen(std::make_unique<MemoryScreen>());
    InstallKeyboard(std::move(keys));
    PrepareScreen();
    theConfig.Load();
    int status = 0;
    try {
        RunInteractiveCycle(area, number);
    } catch (const ErrorMessage& e) {
        std::string screen;
        theScreen->ReadChars(0, 0, 79, 24, screen);
        for (std::size_t i = 0; i + 80 <= screen.size(); i += 80) std::fprintf(stderr, "%s\n", screen.substr(i, 80).c_str());
        std::fprintf(stderr, "seqtool: %s\n", e.Message().c_str());
        status = e.Message().find("no key left") != std::string::npos ? 3 : 1;
        if (status == 3 && theDirectory.IsOpen()) theDirectory.DiscardWorkingCopy();
    }
    theEngine.CloseAll();
    InstallScreen(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "dump" && argc == 3) return Dump(argv[2]);
        if (what == "edit" && argc >= 5) return Edit(argc, argv);
    } catch (const ErrorMessage& e) {
        std::fprintf(stderr, "seqtool: %s\n", e.Message().c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: seqtool dump TABLE | seqtool edit HOME AREA N KEY...\n");
    return 2;
}
