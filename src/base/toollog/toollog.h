// toollog: the tool log's start-up step, which the start-up registry runs with the other
// start-up functions under the full server start-up routine. The tool log needs no set-up in
// this program, so the step does nothing.
#pragma once

namespace base::toollog {

void Init();

}  // namespace base::toollog
