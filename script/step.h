// One entry of the command script.
#pragma once

#include <cstdint>
#include <string>

namespace tolvanek {

enum StepKind : int32_t {
  skUrl = 0,
  skSleep = 1,
  skInclude = 2,
  skCallJS = 5,
};

struct Step {
  StepKind Kind = skCallJS;
  std::string Text;
  int32_t SleepMs = 0;
  // Line of cmd.txt the step came from (1-based); 0 for automatic waits.
  int32_t Line = 0;
};

}  // namespace tolvanek
