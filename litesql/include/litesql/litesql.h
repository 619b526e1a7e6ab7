// The whole public surface of the ORM layer: database, backend, row objects, selections,
// expressions and exceptions.
#pragma once

#include "litesql/backend.h"
#include "litesql/database.h"
#include "litesql/datasource.h"
#include "litesql/except.h"
#include "litesql/expr.h"
#include "litesql/field.h"
#include "litesql/persistent.h"
#include "litesql/sqlite3_backend.h"
#include "litesql/value.h"
