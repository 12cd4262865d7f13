// The text layout of a table file, apart from any file I/O: the writer and
// the reader, the two halves of one format.
//
// A file is the record count on its own line, then each record's fields one
// per line in file order (FIELDS in records.h): integers in decimal, a text
// field as its bytes up to its end. The writer always uses LF line ends. The
// reader also takes CR LF, several integers to a line and a last line without
// a line end, and refuses anything else whole: a table is never half-loaded.
#pragma once

#include "storage/text/table_reader.h"
#include "storage/text/table_writer.h"
