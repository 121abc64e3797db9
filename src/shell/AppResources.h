#pragma once

namespace TalWinRT {

// Puts the application's shared brushes into the application's resources, where pages
// look them up by key: the status colours ("OkBrush", "WarnBrush", "ErrBrush",
// "PendingBrush", "IdleBrush", "InfoBrush", their soft grounds "OkSoftBrush" and
// "ErrSoftBrush"), the text tones ("Fg2Brush", "Fg3Brush"), borders ("Bd1Brush",
// "Bd2Brush"), the sunken ground ("BgSunkenBrush") and the flow line ("TowerBrush").
// Called once at start-up; a key already present is replaced.
void InstallApplicationResources();

} // namespace TalWinRT
