// corvane-setup: makes a new Corvane library, empty or filled with demo data.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kelbase/errors.h"
#include "tools/setup/demo.h"
#include "tools/setup/library.h"

namespace fs = std::filesystem;

namespace {

// Printed as it stands by --help. It also states the rule that PrepareFolder enforces: an existing
// library is never overwritten.
constexpr const char* kUsage =
    "Usage: corvane-setup [--demo] DIR\n"
    "       corvane-setup --help | --version\n"
    "\n"
    "Makes a new Corvane file library in the folder DIR: the control tables\n"
    "under CTL/, the folders AREAS/, DIRFILES/0 ... DIRFILES/9, EXPORT/ and\n"
    "TEMP/ (the temporary folder for unpacking archives), ZUV/ (the board's\n"
    "CD-ROM catalogue), the editor's help file HELP/ZUV.HLP and the archiver\n"
    "table for unzip, arj and lhasa.\n"
    "\n"
    "  --demo     fill the library with three areas, a dozen directories,\n"
    "             their files (zip, arj and lzh archives among them), a CD-ROM\n"
    "             with its catalogue and a download queue. Needs zip, arj and\n"
    "             jlha (Debian packages zip, arj, jlha-utils).\n"
    "  --help     show this text.\n"
    "  --version  show the version.\n"
    "\n"
    "DIR must not exist yet or be empty: an existing library is never\n"
    "overwritten. Stored paths are host paths inside DIR; the demo's CD-ROM\n"
    "is drive E:, which Corvane finds through CORVANE_DRIVES (printed at the\n"
    "end). Table layouts: docs/tables.md.\n";

// The parsed command line. When help or version is set, main answers that and ignores the folder
// and demo flags.
struct Options {
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string folder;
};

// Throws ErrorMessage on a bad command line.
Options ParseArguments(int argc, char** argv)
{
    Options options;
    // After "--", every word counts as the folder, even one that starts with '-'. For example, `--
    // -x` gives the folder "-x", and a second word after it is refused as an extra folder.
    bool onlyNames = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!onlyNames && word == "--") {
            onlyNames = true;
        } else if (!onlyNames && word == "--demo") {
            options.demo = true;
        } else if (!onlyNames && (word == "--help" || word == "-h")) {
            options.help = true;
        } else if (!onlyNames && word == "--version") {
            options.version = true;
        } else if (!onlyNames && word.size() > 1 && word[0] == '-') {
            throw ErrorMessage("unknown option " + word);
        } else if (options.folder.empty()) {
            options.folder = word;
        } else {
            throw ErrorMessage("one folder only, not also " + word);
        }
    }
    // Only --help or --version may be given without a folder. When both are given, main prints the
    // help text and stops.
    if (!options.help && !options.version && options.folder.empty()) throw ErrorMessage("no folder given");
    return options;
}

// Makes sure `folder` is a new or empty folder; true when it was made here.
bool PrepareFolder(const std::string& folder)
{
    std::error_code error;
    // The error_code overload does not throw on a missing path. It yields a status that fs::exists
    // reports as false, so a new folder falls through to create_directories.
    const fs::file_status status = fs::status(folder, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw ErrorMessage(folder + " exists and is not a folder");
        // An error while checking emptiness is treated like a non-empty folder, so a folder that
        // cannot be read is refused.
        if (!fs::is_empty(folder, error) || error)
            throw ErrorMessage(folder + " is not empty; corvane-setup makes a library only in a "
                                        "new or empty folder and never overwrites one");
        // False tells Undo that the folder belonged to the caller: on failure only its contents
        // are removed.
        return false;
    }
    fs::create_directories(folder, error);
    if (error) throw ErrorMessage("cannot make " + folder + ": " + error.message());
    return true;
}

// After a failure nothing is left behind: the folder was new or empty.
void Undo(const std::string& root, bool madeFolder)
{
    std::error_code ignored;
    if (madeFolder) {
        fs::remove_all(root, ignored);
        return;
    }
    // If the folder cannot be listed, the error_code overload yields no entries and nothing is
    // removed.
    for (const fs::directory_entry& entry : fs::directory_iterator(root, ignored))
        fs::remove_all(entry.path(), ignored);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const ErrorMessage& error) {
        std::cerr << "corvane-setup: " << error.Message() << "\n"
                  << "Try 'corvane-setup --help'.\n";
        // Exit codes: 2 for a bad command line, 1 for a failed build, 0 for success.
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "corvane-setup " << CORVANE_VERSION << "\n";
        return 0;
    }

    std::string root;
    bool madeFolder = false;
    try {
        madeFolder = PrepareFolder(options.folder);
        // canonical makes the path absolute. A '/' is added because Library expects a root that
        // ends with one. chdir is needed because every table is made by a relative name.
        root = fs::canonical(options.folder).string();
        if (root.back() != '/') root += '/';
        if (chdir(root.c_str()) != 0) throw SystemError("cannot enter " + root, errno);

        Library library(root);
        library.Build(options.demo);
        // BuildDemo expects Build to have finished, so the order of these two calls matters.
        if (options.demo) BuildDemo(library);

        std::cout << (options.demo ? "Made the demo library in " : "Made an empty library in ")
                  << root << "\n";
        if (options.demo)
            std::cout << "Its CD-ROM is drive E:; run Corvane with\n"
                      << "  CORVANE_DRIVES='" << DemoDriveMap(library) << "'\n";
        return 0;
    } catch (const std::exception& error) {
        // The engine's tables are closed by their owners before this point.
        if (!root.empty()) Undo(root, madeFolder);
        else if (madeFolder) Undo(options.folder, true);
        std::cerr << "corvane-setup: " << error.what() << "\n";
        return 1;
    }
}
