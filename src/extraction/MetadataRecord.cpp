#include "extraction/MetadataRecord.h"
