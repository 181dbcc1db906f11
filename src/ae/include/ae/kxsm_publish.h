// Images of CAD part datasets made in batch, and the web publication of
// their 3D models.
//
// The image batch ("%ixar_bin%\start_kximg.bat") is run on a list file of the
// CAD dataset strings of the datasets the user may copy and modify; when the
// site asks for automatic web publication of 3D models, each dataset's 3D
// data is then announced to the 3D publishing optimizer server by an HTTP
// request. The batch program and the servers are outside the library.
//
// The optimizer server is named by the preference
// "WEB_active_optimizer_server": "host", "host:port" or "[address]:port"
// (port 80 when none is given). The user's password reaches the image batch
// on its command line ("-p="), as that program expects it.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

// The image list file, written in the current directory.
#define KXSM_IMAGE_LIST_FILE "image_list_for_kximg.txt"

// Makes images of the datasets: writes the CAD dataset string of each dataset
// that can be loaded and that the user may copy and modify into the image
// list file (backslashes removed, one a line), runs the image batch on it
// when it holds a line, and then, when "WEB_active_auto_publish" is on and a
// value of "WEB_fullsize_image_generate_type" names the 3D type (x3dx),
// publishes the datasets' 3D models. Each refused dataset is stored
// (severity 3) and the walk goes on. Returns 0; 30022 (stored) when
// "KXII_BASE_DIR" is unset; the code of the last dataset when it failed
// (515001 for a privilege refused without a code); the list file's code when
// it cannot be written; the batch's start code (stored with "Error with
// program kximg.").
AE_FLAT int KXSM_create_kx_image(tag_t* datasets, int count);
// Runs the image batch on `listFile` to its end with the user's credentials
// and the image preferences. 0, or the start's failure handle (see
// EMH_get_err_code).
AE_FLAT int KXSM_start_image_program(const char* listFile);
// The key of an image type, in place: everything up to and including the
// first "/" goes, then every "-" (image/x-3dx becomes x3dx).
AE_FLAT void KXSM_image_type_key(char* text);
// Announces the 3D data (named reference "Solvara-Data") of each dataset to
// the optimizer server. A dataset the user may not copy is not announced
// (stored with 515001, or the privilege question's code, and "You need copy
// permission to the dataset to publish its 3D data."). Outcomes are stored
// with severity 1 and printed.
AE_FLAT void KXSM_publish_3d_models(tag_t* datasets, int count);
// Sends the HTTP request to the optimizer server `host` and reads its answer
// until the server closes the connection: 0 when the answer's last
// "HRESULT:" token reads as hexadecimal 0, -1 for every failure (a host that
// cannot be resolved, no connection, a failed send or read, no token, any
// other value).
//
// The whole exchange, from the connection to the end of the answer, is given
// "WEB_optimizer_timeout" seconds (a positive decimal number; 30 when unset
// or not one). When they run out the connection is dropped, 30034 is stored
// with the host as its text, "Error: Optimizer host %s did not answer within
// %d seconds" is printed, and the answer is -1, whatever was read by then.
// Resolving the host name is not bounded by it.
AE_FLAT int KXSM_send_optimizer_request(const char* request, const char* host);
