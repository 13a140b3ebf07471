# Turns the OpenCL C source into a header holding it as one raw string, so
# the library carries its kernels and never looks for a file at run time.
# PRELUDE, a header the kernels share with the host code (the velocity set),
# goes before the source.
# Called as: cmake -DPRELUDE=<.h> -DSOURCE=<.cl> -DOUTPUT=<.hpp> -P opencl_embed.cmake
file(READ "${PRELUDE}" prelude)
file(READ "${SOURCE}" source)
set(text "${prelude}${source}")
string(FIND "${text}" ")kovrat_cl\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${PRELUDE} or ${SOURCE} contains the raw-string terminator")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${SOURCE} at build time; edit that file instead.\n"
  "#pragma once\n"
  "namespace lbm {\n"
  "inline constexpr const char opencl_kernels_source[] = R\"kovrat_cl(${text})kovrat_cl\";\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
