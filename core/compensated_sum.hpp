// Compensated summation, for sums that must not depend on how many parts
// they were split into.
#pragma once

// Compensated (Neumaier) summation: s + c carries the sum to about twice
// the precision of a double (the total is s + c). The mass is summed so,
// layer by layer in layer order, whatever splits the lattice.
void add_compensated(double& s, double& c, double x);
