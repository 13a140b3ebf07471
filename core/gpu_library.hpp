// The application's boundary to the compute library: NDEVICES, INIT and
// SUBR with C linkage, as libkovrat_lbm.so exports them. The library's
// public header is the contract (sizes from "./ini.txt", field layout, what
// each call needs and guarantees); the program links the library.
#pragma once

#include "lbm/kovrat_lbm.h"
