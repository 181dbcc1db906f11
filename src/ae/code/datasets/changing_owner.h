// Set while a dataset's owner change runs (cleared on every way out); the
// dataset refresh consults it to refresh objects of another site through the
// persistence layer. Caller's thread only.
#pragma once

namespace ae {
extern bool changingOwner;
}
