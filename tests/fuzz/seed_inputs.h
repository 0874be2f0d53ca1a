// The fuzzer's seed corpus, also checked by the regression tests.
#ifndef SEED_INPUTS_H_
#define SEED_INPUTS_H_

#include <string>
#include <vector>

#include "tree_properties.h"

struct named_input {
  std::string name;
  tree_input input;
};

std::vector<named_input> seed_inputs();

#endif  // SEED_INPUTS_H_
