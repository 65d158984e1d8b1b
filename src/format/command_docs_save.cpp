#include "format/command_reference_parts.h"

std::vector<command_doc> command_docs_save() { return {}; }
