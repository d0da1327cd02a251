#include "app/relay_session.hpp"
