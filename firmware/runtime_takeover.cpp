#include "firmware/runtime_takeover.h"

#include "firmware/variable_forwarders.h"

namespace nvar::firmware {
namespace {

void Seal(const EFI_BOOT_SERVICES* Bs, EFI_RUNTIME_SERVICES* Rt) {
  Rt->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  Bs->CalculateCrc32(Rt, Rt->Hdr.HeaderSize, &crc);
  Rt->Hdr.CRC32 = crc;
}

}  // namespace

void TakeOverVariableServices(FirmwarePlatform& Platform) {
  EFI_RUNTIME_SERVICES* rt = Platform.Firmware->RuntimeServices;
  const EFI_BOOT_SERVICES* bs = Platform.FirmwareBs;
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  SavedVariableServices& saved = Platform.Saved;
  saved.GetVariable = rt->GetVariable;
  saved.GetNextVariableName = rt->GetNextVariableName;
  saved.SetVariable = rt->SetVariable;
  saved.QueryVariableInfo = rt->QueryVariableInfo;
  saved.Saved = true;
  rt->GetVariable = &ForwardGetVariable;
  rt->GetNextVariableName = &ForwardGetNextVariableName;
  rt->SetVariable = &ForwardSetVariable;
  rt->QueryVariableInfo = &ForwardQueryVariableInfo;
  Seal(bs, rt);
  bs->RestoreTPL(old);
}

void GiveBackVariableServices(FirmwarePlatform& Platform) {
  SavedVariableServices& saved = Platform.Saved;
  if (!saved.Saved) return;
  EFI_RUNTIME_SERVICES* rt = Platform.Firmware->RuntimeServices;
  const EFI_BOOT_SERVICES* bs = Platform.FirmwareBs;
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  rt->GetVariable = saved.GetVariable;
  rt->GetNextVariableName = saved.GetNextVariableName;
  rt->SetVariable = saved.SetVariable;
  rt->QueryVariableInfo = saved.QueryVariableInfo;
  saved.Saved = false;
  Seal(bs, rt);
  bs->RestoreTPL(old);
}

}  // namespace nvar::firmware
