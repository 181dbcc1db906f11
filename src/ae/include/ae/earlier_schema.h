// The schema definers only the earlier build carries: the integration
// connection classes (connections, their file lists and files, export and
// import operations with their assemblies, nodes, components and dataset
// records, batch operations), a folder with a library path and a record of
// application data-model definitions. The library never uses objects of
// these classes; the platform's schema installation calls the definers,
// after the platform's classes and the library's five (ae/schema.h), in
// this order of dependence:
//   VeltRootObject and VeltConnectionAssocFile before VeltConnectionFile;
//   VeltConnectionFile and VeltConnectionXdataFile before VeltConnectionFileList;
//   VeltConnectionFileList before VeltConnection;
//   VeltConnection before VeltEncapsulation and VeltPersistentConnection;
//   VeltBatchOperation before VeltPersistentConnection;
//   VeltDatasetInfo, VeltComponentInfo, VeltExportNode, VeltExportAssembly in turn;
//   VeltPersistentConnection and VeltExportAssembly before VeltExportOperation;
//   VeltPersistentConnection before VeltImportOperation.
//
// Each defines its class in the schema "NURVANEV200" unless it is defined
// already, and reports nothing. When a step fails (a schema call, or a
// reference target not yet defined) the class is left under definition,
// unsaved, and a later call completes it. Exported under C++-decorated
// names; the current build has none of them.
#pragma once

#include "ae/export.h"

#if AE_EARLIER_BUILD

AE_API void defineVelt_Root_ObjectClass(void);                  // VeltRootObject
AE_API void defineVelt_Connection_Associated_FileClass(void);   // VeltConnectionAssocFile
AE_API void defineVelt_Connection_FileClass(void);              // VeltConnectionFile
AE_API void defineVelt_Connection_Xdata_FileClass(void);        // VeltConnectionXdataFile
AE_API void defineVelt_Connection_File_ListClass(void);         // VeltConnectionFileList
AE_API void defineVelt_ConnectionClass(void);                   // VeltConnection
AE_API void defineVelt_EncapsulationClass(void);                // VeltEncapsulation
AE_API void defineVeltBatchOperation(void);                     // VeltBatchOperation
AE_API void defineVelt_Persistent_ConnectionClass(void);        // VeltPersistentConnection
AE_API void defineStd_FolderClass(void);                        // StdFolder
AE_API void defineAppDataModelDefinition(void);                 // AppDataModelDefinition
AE_API void defineVeltDatasetInfo(void);                        // VeltDatasetInfo
AE_API void defineVeltComponentInfo(void);                      // VeltComponentInfo
AE_API void defineVeltExportNode(void);                         // VeltExportNode
AE_API void defineVeltExportAssembly(void);                     // VeltExportAssembly
AE_API void defineVeltImportOperation(void);                    // VeltImportOperation
AE_API void defineVeltExportOperation(void);                    // VeltExportOperation

#endif
