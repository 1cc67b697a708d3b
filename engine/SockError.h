// The process-wide error text of a worker whose socket set-up failed.
//
// Thread safety: every function may be called from any thread; the text is replaced and copied
// whole under one lock, so a reader never sees a mixture of two texts. The store is never
// destroyed, so a worker still finishing at process exit cannot touch a destroyed object.
#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// One copy of the current text; empty when no set-up failed since the last worker was built.
std::string GetSockError();
void SetSockError(std::string_view text);
void ClearSockError();

}  // namespace quillmere
