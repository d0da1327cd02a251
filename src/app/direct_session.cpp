#include "app/direct_session.hpp"
