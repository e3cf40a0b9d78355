// Boost.JSON is used header-only in the Windows build (there is no compiled
// library for the cross compiler): its implementation lives in this one file.
#include <boost/json/src.hpp>
