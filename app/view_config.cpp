#include "app/view_config.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/globals.hpp"
#include "app/render.hpp"
#include "config/key_table.hpp"
#include "core/run.hpp"

const Offered_view* main_view = &offered_views[0];
int phase_window;

void configure_views() {
    // The keys' rules are the table's (config/key_table.cpp); configure()
    // has checked them already in the program, so a fault here comes only
    // when this runs alone.
    const Config_reading reading =
        read_run_config(fnameini, program_inputs(Program::kovrat_flow, program_name));
    if (reading.fault) {
        std::fprintf(stderr, "%s: %s\n", program_name, reading.fault->message.c_str());
        std::exit(2);
    }
    main_view = find_offered_view(reading.config.view);
    phase_window = reading.config.phase_window;
}
