// The matrix layer's upload, with the view and projection hooks.
#include "rk/rkdriver.h"
#include "psp/rk_override/callbacks_entries.h"

// Uploads just the matrices flagged as changed. A hook edits the active matrix itself, so its
// change is uploaded and stays there. Clearing the flags at the end keeps the hook from running
// again on its own result before the matrix is flagged anew.
void vantor::_rkPspUpdateMatrix() {
    if (g_UpdateFlags & rkPSPUPDATEWORLD) RkPspUploadMatrix(rkPSPMATRIXWORLD, g_ActiveMatrix[rkPSPMATRIXWORLD]);
    if (g_UpdateFlags & rkPSPUPDATEVIEW) {
        if (MatrixCallback hook = getViewMatrixCallback()) hook(*g_ActiveMatrix[rkPSPMATRIXVIEW]);
        RkPspUploadMatrix(rkPSPMATRIXVIEW, g_ActiveMatrix[rkPSPMATRIXVIEW]);
    }
    if (g_UpdateFlags & rkPSPUPDATEPROJECTION) {
        if (MatrixCallback hook = getProjectionMatrixCallback()) hook(*g_ActiveMatrix[rkPSPMATRIXPROJECTION]);
        RkPspUploadMatrix(rkPSPMATRIXPROJECTION, g_ActiveMatrix[rkPSPMATRIXPROJECTION]);
    }
    if (g_UpdateFlags & rkPSPUPDATETEXTURE)
        RkPspUploadMatrix(rkPSPMATRIXTEXTURE, g_ActiveMatrix[rkPSPMATRIXTEXTURE]);
    g_UpdateFlags = 0;
}
