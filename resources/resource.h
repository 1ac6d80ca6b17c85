#pragma once
// Resource ids of BrevonUI.dll.
#define IDS_PROJNAME 100
#define IDR_BREVONUI 101
#define IDR_BREVONAPOPROPPAGE 102
#define IDD_EFFECTS_PAGE 200
#define IDC_SURROUND_TOGGLE 201
#define IDC_SURROUND_STATE 202
