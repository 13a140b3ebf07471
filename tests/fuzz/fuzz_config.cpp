// libFuzzer target for the configuration reader and the key table read by
// it: any bytes as the content of the file must neither crash them nor make
// them throw, the lookups must agree with each other, and every line the
// programs would print from it stays one line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ini_file.hpp"
#include "config/key_table.hpp"

namespace {

std::string file_name() {
    char pattern[] = "/tmp/kovrat-fuzz-ini-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    return pattern;
}

const std::string& scratch_file() {
    static const std::string name = file_name();
    static const bool removed_at_exit = std::atexit([] { std::remove(scratch_file().c_str()); });
    (void)removed_at_exit;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& name = scratch_file();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    for (const char* key : {"nx0", "nt", "#", "[run]", ""}) {
        int i = -1;
        double d = -1;
        std::string s = "default";
        std::string text;
        const bool found_int = ini_read(name.c_str(), i, key, 7);
        const bool found_double = ini_read(name.c_str(), d, key, 0.5);
        const bool found_string = ini_read(name.c_str(), s, key, std::string("x"));
        const bool found_text = ini_text(name.c_str(), key, text);
        // One file, one answer to "is the key there", whatever the type.
        if (found_int != found_double || found_int != found_string || found_int != found_text)
            std::abort();
        if (!found_int && (i != 7 || d != 0.5 || s != "x")) std::abort();
        if (text.find('\n') != std::string::npos) std::abort();  // a value ends at its line
    }

    for (const Program program :
         {Program::kovrat_flow, Program::kovrat_run, Program::compute_library}) {
        Config_inputs inputs;
        inputs.program = program;
        inputs.processes = 3;
        inputs.default_threads = 4;
        const Config_reading reading = read_run_config(name.c_str(), inputs);
        if (reading.fault && reading.fault->message.find('\n') != std::string::npos) std::abort();
        for (const std::string& warning : reading.warnings)
            if (warning.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
