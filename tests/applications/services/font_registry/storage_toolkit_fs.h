// A toolkit file driver on the storage service, for tests of code that reads
// files through the toolkit (fonts): drive C, read only. Paths reach the
// storage as they are given ("/ext/...").
#pragma once
#include "storage.h"

void storage_toolkit_fs_register(Storage* storage);
