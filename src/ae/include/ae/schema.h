// The schema definers of the library's five persistent classes. The
// platform's schema installation calls them, in dependency order: Tool,
// DatasetType, RevisionAnchor, Dataset, NamedRevisionAnchor (Tool before
// DatasetType; Tool, DatasetType and RevisionAnchor before Dataset;
// RevisionAnchor before NamedRevisionAnchor). Each defines its class unless
// it is defined already; none reports anything to its caller.
//
// The current build exports them under plain names; the earlier build under
// C++-decorated names.
#pragma once

#include "ae/export.h"

#if AE_EARLIER_BUILD
#define AE_SCHEMA_DEFINER AE_API
#else
#define AE_SCHEMA_DEFINER AE_FLAT
#endif

AE_SCHEMA_DEFINER void defineDatasetTypeClass(void);
AE_SCHEMA_DEFINER void defineToolClass(void);
AE_SCHEMA_DEFINER void defineDatasetClass(void);
AE_SCHEMA_DEFINER void defineRevisionAnchor(void);
AE_SCHEMA_DEFINER void defineNamedRevisionAnchor(void);
