// One lazily loaded chunk per full-bleed mode.
import type { ComponentType, LazyExoticComponent } from "react";
import { lazyScreen } from "../core/lazyScreen";
import type { ScreenId } from "../../services/shell/modes";

type Screen = LazyExoticComponent<ComponentType<object>>;

export const FULL_BLEED_SCREENS: Partial<Record<ScreenId, Screen>> = {
  agent: lazyScreen(() => import("./AgentMode")),
  core: lazyScreen(() => import("./CoreMode")),
  creator: lazyScreen(() => import("./CreatorMode")),
  illustration: lazyScreen(() => import("./IllustrationMode")),
  montage: lazyScreen(() => import("./MontageMode")),
  website: lazyScreen(() => import("./WebsiteMode")),
  phonara: lazyScreen(() => import("../phonara/PhonaraStudio")),
  telecaller: lazyScreen(() => import("../phonara/TelecallerDesk")),
  apis: lazyScreen(() => import("./ApisMode")),
  guard: lazyScreen(() => import("./GuardMode")),
  memory: lazyScreen(() => import("./MemoryMode")),
  vault: lazyScreen(() => import("./VaultMode")),
  jobs: lazyScreen(() => import("./JobsMode")),
  ads: lazyScreen(() => import("../studios/AdsStudio")),
};
