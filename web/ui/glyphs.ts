// The line glyphs the screens draw, each imported by name so that the bundle
// carries only these.
export {
  CircleCheck,
  CloudDownload,
  CloudOff,
  Download,
  ExternalLink,
  FileDown,
  FolderOpen,
  KeyRound,
  LogOut,
  Package,
  RefreshCw,
  Settings,
  ShieldCheck,
  TriangleAlert,
  X,
} from "lucide-preact";
