// Prints and checks the layout of a boot image.
//
//   kovra-image print <img>
//   kovra-image check <img> [--elf <elf>] [--kernel <kernel file>] [--quiet]
//
// "check" runs every rule of the tables below and prints one line per rule ("ok", "FAIL",
// "skip" where the input to judge it is missing); --quiet prints only the failures.  Exit status:
// 0 when no rule fails, 1 when one does or a file cannot be read, 2 for a wrong command line.
#include "print.h"
#include "rules.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace kovra;

// The sections "print" shows, in file order.
constexpr PrintSection print_sections[] = {
    print_start_words, print_entry_branch, print_boot_image_header, print_ext_table,
    print_payload,     print_zero_fill,    print_data_section,      print_file_size,
};

struct Options {
    std::string command;
    std::string image;
    std::string elf;
    std::string kernel;
    bool quiet = false;
};

int usage()
{
    std::fprintf(stderr, "usage: kovra-image print <img>\n"
                         "       kovra-image check <img> [--elf <elf>] [--kernel <kernel file>] "
                         "[--quiet]\n");
    return 2;
}

std::optional<Options> parse(int argc, char** argv)
{
    if (argc < 3)
        return std::nullopt;
    Options options{argv[1], argv[2], {}, {}, false};
    if (options.command != "print" && options.command != "check")
        return std::nullopt;
    for (int i = 3; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options.command == "check" && arg == "--quiet")
            options.quiet = true;
        else if (options.command == "check" && arg == "--elf" && i + 1 < argc)
            options.elf = argv[++i];
        else if (options.command == "check" && arg == "--kernel" && i + 1 < argc)
            options.kernel = argv[++i];
        else
            return std::nullopt;
    }
    return options;
}

std::optional<Bytes> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kovra-image: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "kovra-image: error reading %s\n", path.c_str());
        return std::nullopt;
    }
    return bytes;
}

int check(const Inspection& image, bool quiet)
{
    // The rule tables, in order.
    const std::span<const Rule> rule_tables[] = {layout_rules, elf_rules, pe_rules};
    int passed = 0, failed = 0, skipped = 0;
    for (std::span<const Rule> table : rule_tables) {
        for (const Rule& rule : table) {
            Outcome outcome = rule.check(image);
            std::string_view verdict;
            switch (outcome.kind) {
            case Outcome::Kind::pass: ++passed; verdict = "ok"; break;
            case Outcome::Kind::fail: ++failed; verdict = "FAIL"; break;
            case Outcome::Kind::skip: ++skipped; verdict = "skip"; break;
            }
            if (quiet && outcome.kind != Outcome::Kind::fail)
                continue;
            std::printf("%s: %.*s %.*s: %.*s%s%s\n", image.name.c_str(), int(verdict.size()),
                        verdict.data(), int(rule.id.size()), rule.id.data(),
                        int(rule.statement.size()), rule.statement.data(),
                        outcome.detail.empty() ? "" : ": ", outcome.detail.c_str());
        }
    }
    if (!quiet || failed)
        std::printf("%s: %d rules kept, %d broken, %d not judged\n", image.name.c_str(), passed,
                    failed, skipped);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    if (!options)
        return usage();
    auto bytes = read_file(options->image);
    if (!bytes)
        return 1;
    Inspection image = inspect(options->image, std::move(*bytes));

    if (options->command == "print") {
        std::printf("%s: %zu bytes\n", image.name.c_str(), image.bytes.size());
        for (PrintSection section : print_sections)
            section(image, stdout);
        return 0;
    }

    if (!options->elf.empty()) {
        auto elf = read_file(options->elf);
        if (!elf)
            return 1;
        image.elf = read_elf_symbols(ByteView(*elf));
    }
    if (!options->kernel.empty()) {
        auto kernel = read_file(options->kernel);
        if (!kernel)
            return 1;
        image.kernel_size = kernel->size();
    }
    return check(image, options->quiet);
}
