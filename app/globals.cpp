#include "app/globals.hpp"

const char* fnameini = "./ini.txt";

int nx0, ny0, nz0;
int nx, ny, nz;
int nt;
int CPU_MHz;
double tau;
double tauinv;
double rofon;

int volume_every;
std::string volume_prefix = "ro";
int frame_every;
std::string frame_prefix = "frame";

double Tem = 0.8;
double roZh = 1.9327;

int devcount;
double t;
int it;
std::uint64_t l1, l2;
double tics1;
double tics_st;

double nxtabl, nytabl, nztabl, nttabl;
double smx, smy, smz;

double* ro;
double* ro2;
double* ux;
double* uy;
double* uz;
double* Temp;
float* tmp;
