#!/usr/bin/env bash
# The library exports exactly its 22 functions under the Kavrix_ prefix.
set -euo pipefail
expected="Kavrix_EraseConfigFlash Kavrix_EraseDataFlash Kavrix_Execute Kavrix_Find
Kavrix_GetFrame Kavrix_GetReport Kavrix_GetRevInfo Kavrix_GetState Kavrix_ReadConfigFlash
Kavrix_ReadDataFlash Kavrix_ReadReg Kavrix_ReadReg16 Kavrix_SetFrame Kavrix_SetPreamblePattern
Kavrix_SetRX Kavrix_SetState Kavrix_SetTX Kavrix_WriteConfigFlash Kavrix_WriteDataFlash
Kavrix_WriteReg Kavrix_create Kavrix_destroy"
actual=$(nm -D --defined-only "$1" | awk '$2 == "T" || $2 == "W" || $2 == "D" || $2 == "B" {print $3}' | grep -i '^Kavrix' | sort)
want=$(tr -s ' \n' '\n' <<<"$expected" | grep . | sort)
if [[ "$actual" != "$want" ]]; then
  echo "exported names differ:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
# Nothing of the implementation leaks out either.
others=$(nm -D --defined-only "$1" | awk '{print $3}' | grep -v '^Kavrix_' | grep -iE 'kavrix|HidTransceiver|Transport' || true)
if [[ -n "$others" ]]; then
  echo "internal names exported:"; echo "$others"; exit 1
fi
echo "22 exports as expected"
