#include "read_ahead.h"

std::unique_ptr<tree_source> make_read_ahead(std::unique_ptr<tree_source> source, unsigned jobs) {
  (void)jobs;
  return source;
}
