// Boost.JSON is used header-only, for its push parser where reading speed matters (the history
// window's list): its compiled part is built here, once for the whole program.
#include <boost/json/src.hpp>
