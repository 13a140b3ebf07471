/* The D3Q19 velocity set of libkovrat_lbm, written once for every language
 * that needs it: the CPU solver and the OpenCL backend (C++), the OpenCL
 * kernels (OpenCL C, this text is put before their source) and the run
 * layer, which turns a population state into densities.
 *
 * The velocities c_i in the library's order (see kovrat_lbm.h): rest, the
 * six axis links, the twelve diagonal links; opposite links are neighbours
 * in the numbering, (1, 2), (3, 4), ... The weights w_i are 1/3, 1/18 on
 * axis links and 1/36 on diagonal links, written as (T)1 / n so that a
 * float weight is the float quotient, not a rounded double. */
#ifndef KOVRAT_D3Q19_H
#define KOVRAT_D3Q19_H

#define KOVRAT_D3Q19_Q 19
#define KOVRAT_D3Q19_CX 0, 1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0
#define KOVRAT_D3Q19_CY 0, 0, 0, 1, -1, 0, 0, 1, -1, -1, 1, 0, 0, 0, 0, 1, -1, 1, -1
#define KOVRAT_D3Q19_CZ 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 1, -1, -1, 1, 1, -1, -1, 1
#define KOVRAT_D3Q19_W(T)                                                                       \
    (T)1 / 3, (T)1 / 18, (T)1 / 18, (T)1 / 18, (T)1 / 18, (T)1 / 18, (T)1 / 18, (T)1 / 36,      \
        (T)1 / 36, (T)1 / 36, (T)1 / 36, (T)1 / 36, (T)1 / 36, (T)1 / 36, (T)1 / 36, (T)1 / 36, \
        (T)1 / 36, (T)1 / 36, (T)1 / 36

#ifdef __cplusplus
namespace d3q19 {
inline constexpr int Q = KOVRAT_D3Q19_Q;
inline constexpr int cx[Q] = {KOVRAT_D3Q19_CX};
inline constexpr int cy[Q] = {KOVRAT_D3Q19_CY};
inline constexpr int cz[Q] = {KOVRAT_D3Q19_CZ};
inline constexpr double w[Q] = {KOVRAT_D3Q19_W(double)};
}  // namespace d3q19
#endif

#endif /* KOVRAT_D3Q19_H */
